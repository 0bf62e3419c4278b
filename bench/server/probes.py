#!/usr/bin/env python3
"""Abuse probes against the real game server, each beside a running 4v4 match.

Run from the repository root, after the build (no other build needed; Python 3.11, standard
library only):

    python3 bench/server/probes.py [--server build/volbrand-server]
                                   [--load-run build/server_load_run] [--only 1,2,3,4,load]

The whole run takes about 80 s and never more than five minutes: past 285 s it
stops what runs, cleans up and exits 1. Every probe starts its own server on loopback
(`--listen 127.0.0.1:0 --admin-listen 127.0.0.1:0 --dev-sign-in --quiet`, a fresh SQLite
file in a temporary folder, every limit at its default) and a separate process of 8 bot
clients (bots from 127.0.0.2) who sign in, fill one room 4 against 4, start the match and
send inputs 30 times a second while timing every snapshot they receive. Processes started
here run in their own process groups and are stopped, and the temporary folder removed, on
the way out, on SIGINT, SIGTERM or SIGHUP too.

What each probe prints, besides the figure measured before the server's hardening:

  snapshot gaps   the running match's gaps between two consecutive snapshots of one bot, over
                  every bot: the longest and the 99th percentile, for a quiet baseline of
                  3 s just before the probe and for the probe itself; "freezes" are gaps over
                  250 ms. The server sends 30 snapshots a second, so a gap of about 33 ms is
                  normal; the bots time them in their own process, so a few ms of their
                  own scheduling is in the figures.
  refusals        what the server's /metrics (on --admin-listen) counted during the probe:
                  the growth of volbrand_limit_refusals_total per limit and of
                  volbrand_sign_ins_total per outcome (the bots' own 8 sign-ins come before).
  server CPU      the server process's user and system time during the probe, from /proc.

  1 database lock    another process holds BEGIN EXCLUSIVE on the accounts file for 15 s
                     while a sign-in arrives every second (each from its own address):
                     the longest snapshot gap, the freezes, and how the sign-ins were answered.
  2 slow connections 130 addresses (127.0.10.1 to .130) x 32 connections each trickle an
                     HTTP request's headers a byte a second, from a process of their own, and
                     open again at once whatever the server closes; once the server holds its
                     cap of 4,096 (or after 8 s), a well-behaved client (sign in, open the
                     WebSocket, hello; each try from its own address) tries every 0.25 s, 60
                     times, 5 s each: how many got through (a `welcome`), the server's open
                     connections meanwhile, and the attack's own counts.
  3 sign-in flood    4 keep-alive connections from one address sign in as fast as they are
                     answered for 10 s: sign-ins accepted a second, the session rows the
                     database holds afterwards (less the bots'), the answers by status, and
                     the match's snapshot gap p99 against the baseline.
  4 one account      one account ("solo") tries to be in 250 matches at once: for each, a new
                     WebSocket of the account says hello, leaves the room it took over (if
                     any), opens a 1-a-side room, a fresh helper account joins, and the
                     account starts the match. Afterwards: in how many running matches the
                     account is a player at one moment (its open connections receiving
                     snapshots, and the helpers' latest snapshots naming it), how many of its
                     connections the server closed, and the matches running on the server.
  load               /metrics of the server of a load run (`server_load_run SERVER 10 12`:
                     10 matches of 4v4, 80 clients, 12 s), scraped on its main listener about
                     4 s into the run, printed as it is, then the load run's own report.

Internal roles (used by the program itself): `--bots PORT`, `--attack PORT`,
`--hold-lock FILE SECONDS`.
"""

import argparse
import asyncio
import base64
import json
import os
import resource
import shutil
import signal
import sqlite3
import struct
import sys
import tempfile
import time

DEADLINE_S = 285.0
BASELINE_S = 3.0
FREEZE_MS = 250.0
WIRE_VERSION = 4

# --------------------------------------------------------------------------------------------
# HTTP and WebSocket clients on asyncio streams, bounded in time and size.


class Closed(Exception):
    pass


async def open_stream(port, source, timeout=5.0):
    return await asyncio.wait_for(
        asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0)), timeout)


async def read_response(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    if len(head) > 16384:
        raise Closed("response headers too long")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    if length > 4 * 1024 * 1024:
        raise Closed("response body too long")
    body = await reader.readexactly(length) if length else b""
    return status, body.decode("utf-8", "replace")


class Http:
    """One keep-alive HTTP/1.1 connection."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer

    @classmethod
    async def open(cls, port, source, timeout=5.0):
        return cls(*await open_stream(port, source, timeout))

    async def call(self, method, path, body=None, token=None, timeout=30.0):
        data = json.dumps(body).encode() if body is not None else b""
        head = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1", f"Content-Length: {len(data)}"]
        if data:
            head.append("Content-Type: application/json; charset=utf-8")
        if token:
            head.append(f"Authorization: Bearer {token}")
        self.writer.write(("\r\n".join(head) + "\r\n\r\n").encode() + data)
        await self.writer.drain()
        return await asyncio.wait_for(read_response(self.reader), timeout)

    def close(self):
        self.writer.close()


async def sign_in(http, name, pick_username=True, timeout=30.0):
    """Signs in dev:NAME (and picks NAME as its username); the session token."""
    status, body = await http.call("POST", "/api/auth/google", {"id_token": f"dev:{name}"}, timeout=timeout)
    if status != 200:
        raise Closed(f"sign-in answered {status}: {body}")
    token = json.loads(body)["session_token"]
    if pick_username:
        status, body = await http.call("PUT", "/api/me/username", {"username": name}, token, timeout=timeout)
        if status != 200:
            raise Closed(f"username answered {status}: {body}")
    return token


async def get_text(port, path, timeout=5.0):
    reader, writer = await open_stream(port, "127.0.0.1", timeout)
    try:
        writer.write(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        return await asyncio.wait_for(read_response(reader), timeout)
    finally:
        writer.close()


class WebSocket:
    """A WebSocket client: text messages out, masked; text messages in, pings answered."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer
        self.closed = False

    @classmethod
    async def open(cls, port, source, timeout=5.0):
        reader, writer = await open_stream(port, source, timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        writer.write((f"GET /api/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                      f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), timeout)
        except BaseException:
            writer.close()
            raise
        if not head.startswith(b"HTTP/1.1 101"):
            writer.close()
            raise Closed("upgrade refused: " + head.split(b"\r\n")[0].decode("latin-1"))
        return cls(reader, writer)

    def _frame(self, opcode, payload):
        mask = os.urandom(4)
        n = len(payload)
        if n < 126:
            head = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        masked = bytes(b ^ mask[i & 3] for i, b in enumerate(payload))
        return head + mask + masked

    def send(self, text):
        if self.closed or self.writer.is_closing():
            self.closed = True
            return
        self.writer.write(self._frame(1, text.encode()))

    async def recv(self):
        """The next text message; raises Closed when the connection ends."""
        message = b""
        while True:
            try:
                b0, b1 = await self.reader.readexactly(2)
                n = b1 & 0x7F
                if n == 126:
                    n = struct.unpack("!H", await self.reader.readexactly(2))[0]
                elif n == 127:
                    n = struct.unpack("!Q", await self.reader.readexactly(8))[0]
                if n > 1024 * 1024:
                    raise Closed("message too long")
                payload = await self.reader.readexactly(n) if n else b""
            except (asyncio.IncompleteReadError, ConnectionError, OSError) as e:
                self.closed = True
                raise Closed(str(e) or type(e).__name__)
            opcode = b0 & 0x0F
            if opcode == 8:
                self.closed = True
                raise Closed("close frame")
            if opcode == 9:
                if not self.writer.is_closing():
                    self.writer.write(self._frame(10, payload))
                continue
            if opcode == 10:
                continue
            message += payload
            if b0 & 0x80:
                return message.decode("utf-8", "replace")

    async def expect(self, kind, timeout=5.0):
        """Reads until a message of type `kind` (skipping snapshots); an `error` raises."""
        async def until():
            while True:
                text = await self.recv()
                if text.startswith('{"type":"snapshot"'):
                    continue
                msg = json.loads(text)
                if msg.get("type") == kind:
                    return msg
                if msg.get("type") == "error":
                    raise Closed("error: " + msg.get("message", ""))
        return await asyncio.wait_for(until(), timeout)

    def close(self):
        self.closed = True
        self.writer.close()


def hello(token):
    return json.dumps({"type": "hello", "version": WIRE_VERSION, "session": token}, separators=(",", ":"))


def message(kind, **members):
    return json.dumps({"type": kind, **members}, separators=(",", ":"))


def input_text(i, t):
    move = [1.0 if (t // 20 + i) % 2 else -1.0, 1.0 if (t // 30 + i) % 2 else -1.0]
    aim = [float(t % 10) - 5.0, 12.0 if i % 8 < 4 else -12.0]
    return ('{"type":"input","move_axis":[%.1f,%.1f],"sprint":false,"aim_at":[%.1f,%.1f],'
            '"fire_held":true,"fire_pressed":%s,"reload":false}') % (*move, *aim, "true" if t % 3 == 0 else "false")


# --------------------------------------------------------------------------------------------
# Role: the 8 bots of the running 4v4 match. Prints "ready" once every bot has a snapshot,
# then plays until its standard input ends, and prints one JSON line: each bot's snapshot
# arrival times (time.monotonic, which is the system's monotonic clock, shared by processes).


async def bots_main(port):
    source = "127.0.0.2"
    http = await Http.open(port, source)
    tokens = [await sign_in(http, f"bot{i}") for i in range(8)]
    http.close()
    bots = []
    for token in tokens:
        ws = await WebSocket.open(port, source)
        ws.send(hello(token))
        await ws.expect("welcome")
        bots.append(ws)
    bots[0].send(message("create_room", team_size=4))
    code = (await bots[0].expect("room"))["code"]
    for ws in bots[1:]:
        ws.send(message("join_room", code=code))
        await ws.expect("room")
    bots[0].send(message("start_match"))
    times = [[] for _ in bots]
    errors = [0]

    async def read(i, ws):
        try:
            while True:
                text = await ws.recv()
                if text.startswith('{"type":"snapshot"'):
                    times[i].append(time.monotonic())
                elif text.startswith('{"type":"error"'):
                    errors[0] += 1
        except Closed:
            pass

    readers = [asyncio.create_task(read(i, ws)) for i, ws in enumerate(bots)]

    async def play():
        began, t = time.monotonic(), 0
        while True:
            t += 1
            await asyncio.sleep(max(0.0, began + t / 30.0 - time.monotonic()))
            for i, ws in enumerate(bots):
                ws.send(input_text(i, t))

    player = asyncio.create_task(play())
    while not all(times):
        await asyncio.sleep(0.01)
    print("ready", flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)  # until the parent closes it
    player.cancel()
    for r in readers:
        r.cancel()
    closed = sum(ws.closed for ws in bots)
    print(json.dumps({"times": times, "errors": errors[0], "closed": closed, "end": time.monotonic()}), flush=True)


def attack_main(port):
    """130 addresses x 32 connections, each sending an HTTP request's headers a byte a second;
    a connection the server closes is opened again at once. Runs until standard input ends,
    then prints its counts as one JSON line."""
    import errno
    import selectors
    import socket

    sel = selectors.DefaultSelector()
    counts = {"opened": 0, "closed_by_server": 0, "answered": 0, "connect_failed": 0, "peak_open": 0}
    request = b"GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + b"a" * 7000
    live = {}  # socket -> [address, bytes sent, connected]
    open_count = [0]
    retry = []  # (when, address) of slots whose connect failed

    def open_slot(address):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.setsockopt(socket.IPPROTO_IP, getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24), 1)
        try:
            s.bind((address, 0))
            err = s.connect_ex(("127.0.0.1", port))
        except OSError:
            err = errno.EADDRNOTAVAIL
        if err not in (0, errno.EINPROGRESS):
            s.close()
            counts["connect_failed"] += 1
            retry.append((time.monotonic() + 0.1, address))
            return
        live[s] = [address, 0, False]
        sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)

    def drop(s, by_server, answered=False):
        address, _, connected = live.pop(s)
        sel.unregister(s)
        s.close()
        if not connected:
            counts["connect_failed"] += 1
            retry.append((time.monotonic() + 0.1, address))
            return
        open_count[0] -= 1
        counts["closed_by_server"] += by_server
        counts["answered"] += answered
        open_slot(address)

    sel.register(sys.stdin, selectors.EVENT_READ)
    began = time.monotonic()
    for a in range(1, 131):
        for _ in range(32):
            open_slot(f"127.0.10.{a}")
    next_trickle = time.monotonic() + 1.0
    running = True
    while running:
        for key, events in sel.select(timeout=0.05):
            if key.fileobj is sys.stdin:
                if not os.read(sys.stdin.fileno(), 4096):
                    running = False
                continue
            s = key.fileobj
            state = live.get(s)
            if state is None:
                continue
            if events & selectors.EVENT_WRITE and not state[2]:
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    drop(s, False)
                    continue
                state[2] = True
                counts["opened"] += 1
                open_count[0] += 1
                counts["peak_open"] = max(counts["peak_open"], open_count[0])
                sel.modify(s, selectors.EVENT_READ)
                try:
                    s.send(request[:1])
                    state[1] = 1
                except OSError:
                    drop(s, True)
                continue
            if events & selectors.EVENT_READ:
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                drop(s, True, answered=bool(data))
        now = time.monotonic()
        if retry and retry[0][0] <= now:
            due = [r for r in retry if r[0] <= now]
            retry[:] = [r for r in retry if r[0] > now]
            for _, address in due:
                open_slot(address)
        if now >= next_trickle:
            next_trickle = now + 1.0
            for s, state in list(live.items()):
                if state[2] and s in live:
                    try:
                        s.send(request[state[1]:state[1] + 1])
                        state[1] = min(state[1] + 1, len(request) - 1)
                    except OSError:
                        drop(s, True)
    counts["seconds"] = time.monotonic() - began
    print(json.dumps(counts), flush=True)


def hold_lock_main(path, seconds):
    db = sqlite3.connect(path, isolation_level=None, timeout=10)
    db.execute("BEGIN EXCLUSIVE")
    db.execute("UPDATE sessions SET used_at = used_at")
    print("locked", flush=True)
    time.sleep(seconds)
    db.execute("COMMIT")
    print("released", flush=True)


# --------------------------------------------------------------------------------------------
# The processes this program starts, stopped whatever happens.

CHILDREN = []


async def spawn(*args, stdin=None):
    proc = await asyncio.create_subprocess_exec(
        *args, stdin=stdin, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
        start_new_session=True, limit=1024 * 1024)
    CHILDREN.append(proc)
    return proc


def kill_group(proc, sig):
    try:
        os.killpg(proc.pid, sig)
    except ProcessLookupError:
        pass


async def stop(proc, sig=signal.SIGINT, wait=3.0):
    if proc.returncode is None:
        kill_group(proc, sig)
        try:
            await asyncio.wait_for(proc.wait(), wait)
        except asyncio.TimeoutError:
            kill_group(proc, signal.SIGKILL)
            await proc.wait()
    if proc in CHILDREN:
        CHILDREN.remove(proc)


def kill_all_now():
    for proc in list(CHILDREN):
        if proc.returncode is None:
            kill_group(proc, signal.SIGKILL)


async def keep_lines(stream, into, limit=40):
    while True:
        line = await stream.readline()
        if not line:
            return
        into.append(line.decode("utf-8", "replace").rstrip())
        del into[:-limit]


class GameServer:
    def __init__(self, program, folder, name, extra=()):
        self.program, self.database, self.extra = program, os.path.join(folder, name + ".db"), extra
        self.stderr = []

    async def __aenter__(self):
        self.proc = await spawn(self.program, "--listen", "127.0.0.1:0", "--admin-listen", "127.0.0.1:0",
                                "--dev-sign-in", "--database", self.database, "--quiet", *self.extra)
        first = (await asyncio.wait_for(self.proc.stdout.readline(), 10)).decode()
        second = (await asyncio.wait_for(self.proc.stdout.readline(), 10)).decode()
        if not first.startswith("listening on http://127.0.0.1:"):
            raise RuntimeError("the server said: " + first + (await self.proc.stderr.read(2000)).decode())
        self.port = int(first.rsplit(":", 1)[1])
        self.admin_port = int(second.rsplit(":", 1)[1])
        self.drains = [asyncio.create_task(keep_lines(self.proc.stdout, [])),
                       asyncio.create_task(keep_lines(self.proc.stderr, self.stderr))]
        return self

    async def __aexit__(self, *exc):
        await stop(self.proc)
        for d in self.drains:
            d.cancel()

    async def metrics(self):
        status, body = await get_text(self.admin_port, "/metrics")
        values = {}
        for line in body.splitlines():
            if line and not line.startswith("#"):
                name, _, value = line.rpartition(" ")
                values[name] = float(value)
        return values


def cpu_seconds(pid):
    """User and system time of a process so far, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def metric_changes(before, after):
    parts = []
    for name in sorted(after):
        if name.startswith(("volbrand_limit_refusals_total", "volbrand_sign_ins_total")):
            delta = after[name] - before.get(name, 0.0)
            if delta:
                short = name.replace("volbrand_limit_refusals_total", "refused").replace(
                    "volbrand_sign_ins_total", "sign_ins")
                parts.append(f"{short} +{delta:.0f}")
    return ", ".join(parts) or "none"


class Bots:
    @classmethod
    async def start(cls, port):
        self = cls()
        self.proc = await spawn(sys.executable, os.path.abspath(__file__), "--bots", str(port),
                                stdin=asyncio.subprocess.PIPE)
        line = await asyncio.wait_for(self.proc.stdout.readline(), 20)
        if line.strip() != b"ready":
            raise RuntimeError("the bots did not start: " + (await self.proc.stderr.read(4000)).decode())
        return self

    async def finish(self):
        self.proc.stdin.close()
        line = await asyncio.wait_for(self.proc.stdout.readline(), 10)
        await stop(self.proc, signal.SIGTERM)
        self.report = json.loads(line)
        return self

    def gaps(self, start, end):
        """Every gap between consecutive snapshots of one bot that overlaps [start, end]."""
        gaps = []
        for times in self.report["times"]:
            times = times + [self.report["end"]]  # a freeze still going at the end counts too
            for a, b in zip(times, times[1:]):
                if b > start and a < end:
                    gaps.append((b - a) * 1000.0)
        return sorted(gaps)


def gap_text(gaps):
    if not gaps:
        return "no snapshots"
    p99 = gaps[min(len(gaps) - 1, int(0.99 * len(gaps)))]
    freezes = sum(g > FREEZE_MS for g in gaps)
    return f"max {gaps[-1]:.0f} ms, p99 {p99:.0f} ms, freezes over {FREEZE_MS:.0f} ms: {freezes}"


async def with_match(args, folder, name, probe, extra=()):
    """Runs `probe(server)` on a fresh server beside a 4v4 match of bots; prints the gaps."""
    async with GameServer(args.server, folder, name, extra) as server:
        bots = await Bots.start(server.port)
        await asyncio.sleep(BASELINE_S)
        start = time.monotonic()
        before = await server.metrics()
        cpu_before = cpu_seconds(server.proc.pid)
        lines = await probe(server)
        cpu = cpu_seconds(server.proc.pid) - cpu_before
        after = await server.metrics()
        end = time.monotonic()
        await bots.finish()
        for line in lines:
            print("  " + line)
        print(f"  match snapshot gaps, baseline {BASELINE_S:.0f} s: {gap_text(bots.gaps(start - BASELINE_S, start))}")
        print(f"  match snapshot gaps, during the probe ({end - start:.1f} s): {gap_text(bots.gaps(start, end))}")
        print(f"  bots: errors {bots.report['errors']}, connections lost {bots.report['closed']}; server CPU during "
              f"the probe {cpu:.2f} s ({100 * cpu / (end - start):.0f}% of one core)")
        print(f"  refusals counted by the server: {metric_changes(before, after)}")
        told = [l for l in server.stderr if "refused" in l or "fail" in l][-4:]
        for line in told:
            print(f"  server stderr: {line}")
        return after


# --------------------------------------------------------------------------------------------
# The probes.


async def probe_database_lock(args, folder):
    print("\n== 1. database lock: another process holds BEGIN EXCLUSIVE for 15 s, a sign-in a second ==")
    print("  before the hardening: longest snapshot gap 5,174 ms (three freezes in 15 s)")

    async def probe(server):
        holder = await spawn(sys.executable, os.path.abspath(__file__), "--hold-lock", server.database, "15")
        line = await asyncio.wait_for(holder.stdout.readline(), 10)
        if line.strip() != b"locked":
            raise RuntimeError("could not lock the database: " + (await holder.stderr.read(2000)).decode())
        locked_at = time.monotonic()
        answers = []

        async def one(k):
            began = time.monotonic()
            try:
                http = await Http.open(server.port, f"127.0.3.{k + 1}")
                try:
                    status, _ = await http.call("POST", "/api/auth/google", {"id_token": f"dev:late{k}"}, timeout=40)
                finally:
                    http.close()
            except (Closed, OSError, asyncio.TimeoutError) as e:
                status = f"failed ({type(e).__name__})"
            answers.append((k, began - locked_at, status, time.monotonic() - began))

        tasks = []
        for k in range(15):
            tasks.append(asyncio.create_task(one(k)))
            await asyncio.sleep(1.0)
        await asyncio.wait_for(holder.wait(), 10)
        released = time.monotonic() - locked_at
        await asyncio.wait_for(asyncio.gather(*tasks), 45)
        await stop(holder)
        by_status = {}
        for _, _, status, _ in answers:
            by_status[status] = by_status.get(status, 0) + 1
        slowest = max(a[3] for a in answers)
        lines = [f"lock held {released:.1f} s; 15 sign-ins sent during it, answered: "
                 + ", ".join(f"{s} x{n}" for s, n in sorted(by_status.items(), key=str))
                 + f"; slowest answer {slowest:.1f} s"]
        lines.append("each sign-in (sent at s after the lock: status, answered after s): " + "; ".join(
            f"{at:.0f}: {status} {took:.1f}" for _, at, status, took in sorted(answers)))
        return lines

    await with_match(args, folder, "lock", probe)


async def probe_slow_connections(args, folder):
    print("\n== 2. slow connections: 130 addresses x 32 connections trickling HTTP headers ==")
    print("  before the hardening: a well-behaved client got through 3 times out of 59")

    async def probe(server):
        attack = await spawn(sys.executable, os.path.abspath(__file__), "--attack", str(server.port),
                             stdin=asyncio.subprocess.PIPE)
        open_now = []

        async def sample():
            open_now.append((await server.metrics())["volbrand_connections_open"])

        for _ in range(40):  # until the cap is reached, at most 8 s
            await asyncio.sleep(0.2)
            await sample()
            if open_now[-1] >= 4096:
                break
        filled = open_now[-1]
        open_now.clear()
        outcomes = []

        async def attempt(k):
            began = time.monotonic()
            ws = http = None
            step = "connecting"
            try:
                async def whole():
                    nonlocal ws, http, step
                    http = await Http.open(server.port, f"127.0.20.{k + 1}")
                    step = "signing in"
                    token = await sign_in(http, f"good{k}", timeout=5)
                    http.close()
                    step = "opening the WebSocket"
                    ws = await WebSocket.open(server.port, f"127.0.20.{k + 1}")
                    step = "saying hello"
                    ws.send(hello(token))
                    await ws.expect("welcome", 5)
                await asyncio.wait_for(whole(), 5.0)
                outcomes.append(("through", time.monotonic() - began))
            except asyncio.TimeoutError:
                outcomes.append((f"timed out {step}", 5.0))
            except (Closed, OSError, ConnectionError, asyncio.IncompleteReadError) as e:
                outcomes.append((f"{step}: {type(e).__name__} {str(e)[:60]}", time.monotonic() - began))
            finally:
                for c in (http, ws):
                    if c:
                        c.close()

        attempts = []
        for k in range(60):
            attempts.append(asyncio.create_task(attempt(k)))
            await asyncio.sleep(0.25)
            if k % 4 == 0:
                await sample()
        await asyncio.gather(*attempts)
        attack.stdin.close()
        counts = json.loads(await asyncio.wait_for(attack.stdout.readline(), 10))
        await stop(attack, signal.SIGTERM)
        through = [t for o, t in outcomes if o == "through"]
        kinds = {}
        for o, _ in outcomes:
            kinds[o] = kinds.get(o, 0) + 1
        lines = [f"a well-behaved client got through {len(through)} times out of {len(outcomes)}"
                 + (f" (slowest {max(through):.2f} s)" if through else "")
                 + "; outcomes: " + ", ".join(f"{o} x{n}" for o, n in sorted(kinds.items()))]
        lines.append(f"server's open connections: {filled:.0f} when the tries began, {min(open_now):.0f} to "
                     f"{max(open_now):.0f} during them (sampled every second)")
        lines.append(f"attack ({counts['seconds']:.1f} s): {counts['opened']} connections opened, "
                     f"{counts['closed_by_server']} closed by the server ({counts['answered']} of them with an answer), "
                     f"{counts['connect_failed']} connects failed; its own open connections at most "
                     f"{counts['peak_open']}")
        return lines

    await with_match(args, folder, "slow", probe)


async def probe_sign_in_flood(args, folder):
    print("\n== 3. sign-in flood: 4 connections from one address signing in as fast as they can, 10 s ==")
    print("  before the hardening: 201 sign-ins a second accepted, each a new session row; snapshot gap p99 doubled")

    async def probe(server):
        statuses = {}
        began = time.monotonic()
        until = began + 10.0

        async def flooder(c):
            n = 0
            while time.monotonic() < until:
                try:
                    http = await Http.open(server.port, "127.0.4.1")
                except (OSError, asyncio.TimeoutError):
                    statuses["connect failed"] = statuses.get("connect failed", 0) + 1
                    await asyncio.sleep(0.05)
                    continue
                try:
                    while time.monotonic() < until:
                        status, _ = await http.call("POST", "/api/auth/google", {"id_token": f"dev:flood{c}_{n}"},
                                                    timeout=10)
                        n += 1
                        statuses[status] = statuses.get(status, 0) + 1
                except (Closed, OSError, ConnectionError, asyncio.IncompleteReadError, asyncio.TimeoutError):
                    statuses["connection ended"] = statuses.get("connection ended", 0) + 1
                finally:
                    http.close()

        await asyncio.gather(*(flooder(c) for c in range(4)))
        took = time.monotonic() - began
        db = sqlite3.connect(f"file:{server.database}?mode=ro", uri=True)
        rows = db.execute("SELECT count(*) FROM sessions").fetchone()[0] - 8  # less the bots'
        db.close()
        total = sum(v for k, v in statuses.items() if isinstance(k, int))
        return [f"{statuses.get(200, 0) / took:.1f} sign-ins a second accepted ({statuses.get(200, 0)} in {took:.1f} s;"
                f" {total / took:.0f} answers a second); new session rows: {rows}",
                "answers: " + ", ".join(f"{k} x{v}" for k, v in sorted(statuses.items(), key=str))]

    await with_match(args, folder, "flood", probe)


async def probe_one_account(args, folder):
    print("\n== 4. one account's matches: 250 tries at a match each, from a new connection each ==")
    print("  before the hardening: one account ran 250 matches at once from many connections")

    async def probe(server):
        http = await Http.open(server.port, "127.0.6.1")
        solo_token = await sign_in(http, "solo")
        http.close()
        solo_conns, helper_conns = [], []
        state = {"solo_closed_told": 0, "solo_closed": 0}
        last = {}  # connection -> (time of its latest snapshot, whether it named "solo" as a player)
        readers = []

        async def read(ws, solo):
            try:
                while True:
                    text = await ws.recv()
                    if text.startswith('{"type":"snapshot"'):
                        last[ws] = (time.monotonic(), '"name":"solo"' in text)
                    elif solo and "signed in somewhere else" in text:
                        state["solo_closed_told"] += 1
                    elif ws in waiters:
                        waiters[ws].put_nowait(text)
            except Closed:
                if solo:
                    state["solo_closed"] += 1

        waiters = {}

        async def expect(ws, kind, timeout=5.0):
            async def until():
                while True:
                    msg = json.loads(await waiters[ws].get())
                    if msg.get("type") == kind:
                        return msg
                    if msg.get("type") == "error":
                        raise Closed("error: " + msg.get("message", ""))
            return await asyncio.wait_for(until(), timeout)

        def watch(ws, solo):
            waiters[ws] = asyncio.Queue()
            readers.append(asyncio.create_task(read(ws, solo)))

        steps = {"tried": 0, "started": 0}
        failures = {}
        peak_matches = 0
        began = time.monotonic()
        for k in range(250):
            if time.monotonic() - began > 60:
                failures["stopped: 60 s passed"] = 1
                break
            steps["tried"] += 1
            try:
                address = f"127.0.7.{k // 8 + 1}"
                http = await Http.open(server.port, address)
                helper_token = await sign_in(http, f"help{k}", timeout=10)
                http.close()
                helper = await WebSocket.open(server.port, address)
                helper_conns.append(helper)
                watch(helper, False)
                helper.send(hello(helper_token))
                await expect(helper, "welcome")
                solo = await WebSocket.open(server.port, f"127.0.8.{k // 16 + 1}")
                solo_conns.append(solo)
                watch(solo, True)
                solo.send(hello(solo_token))
                await expect(solo, "welcome")
                solo.send(message("leave_room"))
                await expect(solo, "left_room")
                solo.send(message("create_room", team_size=1))
                code = (await expect(solo, "room"))["code"]
                helper.send(message("join_room", code=code))
                await expect(helper, "room")
                solo.send(message("start_match"))
                await expect(solo, "match_started")
                steps["started"] += 1
            except (Closed, OSError, ConnectionError, asyncio.IncompleteReadError, asyncio.TimeoutError) as e:
                why = f"{type(e).__name__}: {str(e)[:70]}"
                failures[why] = failures.get(why, 0) + 1
            if k % 25 == 24:
                peak_matches = max(peak_matches, (await server.metrics())["volbrand_matches_running"] - 1)
        setup = time.monotonic() - began
        await asyncio.sleep(1.0)
        now = time.monotonic()
        fresh = lambda ws: ws in last and now - last[ws][0] < 0.5 and not ws.closed
        solo_live = sum(fresh(ws) for ws in solo_conns)
        named = sum(fresh(ws) and last[ws][1] for ws in helper_conns)
        running = (await server.metrics())["volbrand_matches_running"] - 1  # less the bots' match
        peak_matches = max(peak_matches, running)
        for ws in solo_conns + helper_conns:
            ws.close()
        for r in readers:
            r.cancel()
        return [f"the account was a player in {max(solo_live, named)} running match(es) at once "
                f"(its connections receiving snapshots: {solo_live}; helpers' matches whose latest snapshot names it: "
                f"{named})",
                f"tries {steps['tried']} in {setup:.1f} s, matches started by the account {steps['started']}; "
                f"its connections closed by the server {state['solo_closed']} "
                f"({state['solo_closed_told']} told \"you signed in somewhere else\")",
                f"matches running on the server besides the bots' (helpers left alone): {running:.0f} now, "
                f"{peak_matches:.0f} at most",
                "failed tries: " + (", ".join(f"{k} x{v}" for k, v in failures.items()) or "none")]

    await with_match(args, folder, "solo", probe)


def listening_port(pid):
    """The port a process listens on over IPv4, from /proc."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    with open(f"/proc/{pid}/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and fields[9] in inodes:
                return int(fields[1].split(":")[1], 16)
    return None


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat[stat.rfind(")") + 2:].split()[1]) == pid:
                found.append(int(entry))
    return found


async def load_run_metrics(args):
    print("\n== load run: /metrics of the server of `server_load_run SERVER 10 12`, 4 s into the run ==")
    run = await spawn(args.load_run, args.server, "10", "12")
    lines, told = [], []
    told_task = asyncio.create_task(keep_lines(run.stderr, told))
    try:
        while True:
            line = await asyncio.wait_for(run.stdout.readline(), 60)
            if not line:
                raise RuntimeError("the load run ended early: " + "\n".join(told))
            lines.append(line.decode().rstrip())
            if line.startswith(b"connected"):
                break
        await asyncio.sleep(4.0)
        servers = children_of(run.pid)
        port = listening_port(servers[0]) if servers else None
        if port is None:
            raise RuntimeError("could not find the load run's server")
        status, body = await get_text(port, "/metrics")
        print(f"  GET http://127.0.0.1:{port}/metrics -> {status}")
        for line in body.splitlines():
            print("  | " + line)
        rest = await asyncio.wait_for(run.stdout.read(), 20)
        lines += rest.decode().splitlines()
        await asyncio.wait_for(run.wait(), 15)
        print(f"  the load run's report (exit status {run.returncode}):")
        for line in lines:
            print("  > " + line)
    finally:
        told_task.cancel()
        await stop(run)
        for suffix in ("", "-wal", "-shm"):
            try:
                os.remove(f"/tmp/volbrand-load-{run.pid}.db{suffix}")
            except FileNotFoundError:
                pass


async def main(args):
    folder = tempfile.mkdtemp(prefix="volbrand-probes-")
    chosen = args.only.split(",")
    try:
        probes = [("1", probe_database_lock), ("2", probe_slow_connections), ("3", probe_sign_in_flood),
                  ("4", probe_one_account)]
        for key, probe in probes:
            if key in chosen:
                await probe(args, folder)
        if "load" in chosen:
            await load_run_metrics(args)
    finally:
        for proc in list(CHILDREN):
            await stop(proc)
        shutil.rmtree(folder, ignore_errors=True)


def run():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", default="build/volbrand-server")
    parser.add_argument("--load-run", default="build/server_load_run")
    parser.add_argument("--only", default="1,2,3,4,load")
    parser.add_argument("--bots", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--hold-lock", nargs=2, help=argparse.SUPPRESS)
    parser.add_argument("--attack", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.bots:
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        asyncio.run(bots_main(args.bots))
        return 0
    if args.attack:
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        attack_main(args.attack)
        return 0
    if args.hold_lock:
        hold_lock_main(args.hold_lock[0], float(args.hold_lock[1]))
        return 0
    for program in (args.server, args.load_run):
        if not os.access(program, os.X_OK):
            print(f"not found: {program} (build first, or pass --server/--load-run)", file=sys.stderr)
            return 2
    args.server, args.load_run = os.path.abspath(args.server), os.path.abspath(args.load_run)
    # The slow-connection probe holds over 4,160 sockets, and the server as many.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 16384 if hard == resource.RLIM_INFINITY else min(hard, 16384)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

    async def guarded():
        task = asyncio.current_task()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            loop.add_signal_handler(sig, task.cancel)
        began = time.monotonic()
        try:
            await asyncio.wait_for(main(args), DEADLINE_S)
            return 0
        except asyncio.TimeoutError:
            if time.monotonic() - began < DEADLINE_S:
                raise  # a step's own deadline: shown with where it was
            print(f"\nstopped: the run passed {DEADLINE_S:.0f} s", file=sys.stderr)
            return 1
        except asyncio.CancelledError:
            print("\nstopped by a signal", file=sys.stderr)
            return 130

    began = time.monotonic()
    try:
        status = asyncio.run(guarded())
    finally:
        kill_all_now()
    print(f"\n(whole run {time.monotonic() - began:.0f} s)")
    return status


if __name__ == "__main__":
    sys.exit(run())
