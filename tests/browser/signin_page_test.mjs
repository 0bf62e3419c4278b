// The sign-in page in a real browser: headless Chromium, driven by puppeteer-core, loads the
// page from a running sign-in server whose SDK addresses point at a stand-in SDK served here
// on loopback. A click on "Sign in with Google" must get the stand-in's ID token to the
// server; a refusing stand-in, or a token the server does not take, must be reported on the
// page with the button usable again.
//
//   node signin_page_test.mjs LOGIN_PAGE_SERVER [SCREENSHOT.png]
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import puppeteer from "puppeteer-core";

const [helper, screenshot] = process.argv.slice(2);
if (!helper) {
  console.error("usage: node signin_page_test.mjs LOGIN_PAGE_SERVER [SCREENSHOT.png]");
  process.exit(2);
}

// ---- The stand-in SDK ---------------------------------------------------------------------------

const appModule = `
export function initializeApp(config) {
  window.standInConfig = config;
  return { config };
}`;

// How signInWithPopup behaves decides each auth module's name.
const authModule = (signIn) => `
export class GoogleAuthProvider {}
export function getAuth(app) { return { app }; }
export async function signInWithPopup(auth, provider) {
  if (!(provider instanceof GoogleAuthProvider)) throw new Error("not the Google provider");
  if (!auth.app.config) throw new Error("no configuration");
  ${signIn}
}`;
const authModules = {
  "/auth.js": authModule(`return { user: { getIdToken: async () => "stand-in-id-token.abc" } };`),
  "/auth-refuse.js": authModule(`throw new Error("Firebase: Error (auth/popup-closed-by-user).");`),
  "/auth-empty.js": authModule(`return { user: { getIdToken: async () => "" } };`),
};

let sdk;
let sdkBase;
let browser;
let userDataDir;

before(async () => {
  sdk = http.createServer((request, response) => {
    const path = new URL(request.url, "http://x").pathname;
    const body = path === "/app.js" ? appModule : authModules[path];
    if (body === undefined) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": "text/javascript; charset=utf-8",
      "Access-Control-Allow-Origin": "*",
      "Cache-Control": "no-store",
    });
    response.end(body);
  });
  await new Promise((resolve) => sdk.listen(0, "127.0.0.1", resolve));
  sdkBase = `http://127.0.0.1:${sdk.address().port}`;

  userDataDir = mkdtempSync(join(tmpdir(), "volbrand-chromium-"));
  browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    userDataDir,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  sdk?.close();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

// ---- The sign-in server under test -------------------------------------------------------------

// Starts the helper with the given auth module; resolves once it prints its address.
function startServer(authPath) {
  const child = spawn(helper, [`${sdkBase}/app.js`, `${sdkBase}${authPath}`], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const tokens = [];
  const waiting = [];
  const lines = createInterface({ input: child.stdout });
  const url = new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`the sign-in server ended with ${code}`)));
    lines.on("line", (line) => {
      if (line.startsWith("url: ")) resolve(line.slice(5));
      if (line.startsWith("token: ")) {
        tokens.push(line.slice(7));
        waiting.splice(0).forEach((wake) => wake());
      }
    });
  });
  return {
    url,
    tokens,
    // Resolves once a token has arrived, or after `ms` milliseconds with none.
    tokenArrived: (ms) =>
      tokens.length > 0
        ? Promise.resolve()
        : new Promise((resolve) => {
            waiting.push(resolve);
            setTimeout(resolve, ms);
          }),
    stop: () => {
      child.removeAllListeners("exit");
      child.stdin.end();
      return new Promise((resolve) => child.on("close", resolve));
    },
  };
}

async function openPage(url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  const failures = [];
  page.on("pageerror", (error) => failures.push(error.message));
  await page.goto(url, { waitUntil: "networkidle0" });
  return { page, failures };
}

const statusText = (page) => page.$eval("#status", (e) => e.textContent);
const buttonState = (page) =>
  page.$eval("#go", (b) => ({ disabled: b.disabled, shown: getComputedStyle(b).display !== "none" }));

// ---- The cases ---------------------------------------------------------------------------------

test("a click signs in and hands the ID token to the game", async () => {
  const server = startServer("/auth.js");
  try {
    const { page, failures } = await openPage(await server.url);
    assert.equal(await page.title(), "Sign in to Volbrand");
    assert.equal(await page.$eval("h1", (e) => e.textContent), "VOLBRAND");
    assert.equal(await page.$eval("h1 span", (e) => getComputedStyle(e).color), "rgb(247, 133, 42)");
    assert.equal(await statusText(page), "Sign in with your Google account to play.");
    assert.equal(await page.$eval("#go", (e) => e.textContent), "Sign in with Google");
    assert.deepEqual(await buttonState(page), { disabled: false, shown: true });
    const config = await page.evaluate(() => window.standInConfig);
    assert.deepEqual(Object.keys(config).sort(), ["apiKey", "appId", "authDomain", "projectId"]);
    assert.deepEqual(failures, []);
    if (screenshot) await page.screenshot({ path: screenshot });

    await page.click("#go");
    await page.waitForFunction(
      () => document.getElementById("status").textContent.startsWith("Signed in."),
      { timeout: 10000 },
    );
    assert.equal(await statusText(page), "Signed in. You can close this tab and go back to the game.");
    assert.equal((await buttonState(page)).shown, false);
    await server.tokenArrived(5000);
    assert.deepEqual(server.tokens, ["stand-in-id-token.abc"]);
    await page.close();
  } finally {
    await server.stop();
  }
});

for (const { name, auth, message } of [
  {
    name: "a refused sign-in is reported and the button works again",
    auth: "/auth-refuse.js",
    message: "Sign-in did not finish: Firebase: Error (auth/popup-closed-by-user).",
  },
  {
    name: "a token the game does not take is reported and the button works again",
    auth: "/auth-empty.js",
    message: "Sign-in did not finish: the game did not accept the sign-in",
  },
]) {
  test(name, async () => {
    const server = startServer(auth);
    try {
      const { page } = await openPage(await server.url);
      await page.click("#go");
      await page.waitForFunction(
        () => document.getElementById("status").textContent.startsWith("Sign-in did not finish"),
        { timeout: 10000 },
      );
      assert.equal(await statusText(page), message);
      assert.deepEqual(await buttonState(page), { disabled: false, shown: true });
      assert.deepEqual(server.tokens, []);
      await page.close();
    } finally {
      await server.stop();
    }
  });
}

test("the page is refused without the right state", async () => {
  const server = startServer("/auth.js");
  try {
    const url = new URL(await server.url);
    const page = await browser.newPage();
    url.searchParams.set("state", "0".repeat(32));
    const response = await page.goto(url.href);
    assert.equal(response.status(), 403);
    assert.equal(await page.evaluate(() => document.body.textContent), "forbidden");
    await page.close();
  } finally {
    await server.stop();
  }
});
