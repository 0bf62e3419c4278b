#!/usr/bin/env bash
# Configures and builds everything into build/ (the `release` preset: release with debug
# info, Ninja).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset release >/dev/null
cmake --build --preset release
