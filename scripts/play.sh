#!/usr/bin/env bash
# Installs what building and running the game needs, builds the game alone (the `game`
# preset, into build-game/) and starts it; arguments go to the game.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" game
cd "$root"
cmake --preset game >/dev/null
cmake --build --preset game
exec "$root/build-game/volbrand2d" "$@"
