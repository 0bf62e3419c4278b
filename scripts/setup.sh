#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Volbrand 2D needs (clang
# for the fuzz targets among them), and the browser test's npm packages (pinned in
# tests/browser/package-lock.json).
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libsfml-dev libx11-dev zlib1g-dev xvfb xauth
  libboost-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev
  fonts-dejavu-core
  chromium
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js and npm drive the browser test; a Node.js installed from elsewhere is kept.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# puppeteer-core exactly as locked; it drives the Chromium installed above and downloads no
# browser of its own.
browser_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/browser"
wanted=$(node -p "require('$browser_tests/package-lock.json').packages['node_modules/puppeteer-core'].version")
have=$(node -p "try { require('$browser_tests/node_modules/puppeteer-core/package.json').version } catch { '' }")
if [ "$wanted" != "$have" ]; then
  echo "installing the browser test's npm packages"
  (cd "$browser_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
