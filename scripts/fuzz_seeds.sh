#!/usr/bin/env bash
# Rewrites the generated seeds of the message fuzz targets from the schema: one aligned PER
# seed per command, response and signal alternative in fuzz/corpus/messages_decode, and the
# printed text and BER encoding of every messages_decode seed in fuzz/corpus/avn_parse and
# fuzz/corpus/ber_decode. Run it after a schema change and commit what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz

bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DGW_TESTS=OFF -DGW_BENCH=OFF >/dev/null
cmake --build "$build" --target message_seeds
"$build/fuzz/message_seeds" fuzz/corpus
