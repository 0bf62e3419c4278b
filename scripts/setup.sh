#!/usr/bin/env bash
# Installs the Debian packages Volbrand 2D needs.
#   scripts/setup.sh game   what building and running the game needs, nothing more
#   scripts/setup.sh windows  what cross-building the game for Windows and testing it under
#                           Wine needs (scripts/build-windows.sh; the libraries themselves are
#                           built from Debian's source packages)
#   scripts/setup.sh        everything: the game, the server, every test, benchmark and fuzz
#                           target (clang among them), and the browser test's npm packages
#                           (pinned in tests/browser/package-lock.json)
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail
what="${1:-all}"

# The compiler, the build tools and the game's libraries.
packages=(
  build-essential cmake ninja-build ccache
  nlohmann-json3-dev libboost-dev libssl-dev
  libsfml-dev libopenal-dev libx11-dev zlib1g-dev libcurl4-openssl-dev
)
case "$what" in
  game) ;;
  windows)
    packages=(
      cmake ninja-build ccache make perl dpkg-dev zip python3
      g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
      nlohmann-json3-dev libboost-dev googletest
      wine wine64 xvfb xauth
    )
    ;;
  all)
    packages+=(
      libsqlite3-dev libpq-dev postgresql
      libgtest-dev libgmock-dev libbenchmark-dev
      xvfb xauth fonts-dejavu-core python3
      xdotool
      curl
      chromium
      clang-16 libclang-rt-16-dev
      clang-format-14
    )
    ;;
  *) echo "usage: scripts/setup.sh [game|windows|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js and npm drive the browser test; a Node.js installed from elsewhere is kept.
if [ "$what" = all ] && { ! command -v node >/dev/null || ! command -v npm >/dev/null; }; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ "$what" = all ] || exit 0

# puppeteer-core exactly as locked; it drives the Chromium installed above and downloads no
# browser of its own.
browser_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/browser"
wanted=$(node -p "require('$browser_tests/package-lock.json').packages['node_modules/puppeteer-core'].version")
have=$(node -p "try { require('$browser_tests/node_modules/puppeteer-core/package.json').version } catch { '' }")
if [ "$wanted" != "$have" ]; then
  echo "installing the browser test's npm packages"
  (cd "$browser_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
