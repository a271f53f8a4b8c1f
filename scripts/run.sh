#!/usr/bin/env bash
# Installs what is missing, builds the server (release, without sanitizers) on the simulated
# board and runs it in the foreground, listening for its controller on port 20001 and (as root)
# on the board's control socket /var/run/server-board.sock. Extra arguments go to the server
# (for example --port 3000). Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build/rel
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGW_SANITIZE=OFF -DGW_TESTS=OFF \
  -DGW_BOARD=sim >/dev/null
cmake --build "$build" --target server_program
exec "$build/app/server" "$@"
