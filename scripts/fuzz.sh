#!/usr/bin/env bash
# Builds a fuzz target with clang in build/fuzz and runs it for a number of seconds, starting
# from the committed seeds in fuzz/corpus/<name>.
#   scripts/fuzz.sh per_decode [seconds]   the PER decoder (findings replayed by
#                                          tests/asn1/per_regressions)
#   scripts/fuzz.sh tpkt [seconds]         TPKT reassembly over arbitrary splits
#   scripts/fuzz.sh messages_decode [seconds]
#                                          LGCP::Message and MON::Message decoding, with schema
#                                          feedback (findings replayed by
#                                          tests/messages/decode_regressions)
#   scripts/fuzz.sh avn_parse [seconds]    the value-notation parser over both messages: print
#                                          and parse back (findings replayed by
#                                          tests/messages/avn_regressions)
#   scripts/fuzz.sh ber_decode [seconds]   the BER decoder over both messages: encode and decode
#                                          back (findings replayed by
#                                          tests/messages/ber_regressions)
#   scripts/fuzz.sh ini_parse [seconds]    the configuration file parser (findings replayed by
#                                          tests/infra/ini_regressions)
#   scripts/fuzz.sh q931_trace [seconds]   the Q.931 frame trace renderer: never past its buffer
#                                          or the frame
#   scripts/fuzz.sh lapd [seconds]         one Q.921 link fed frames, messages, requests and
#                                          clock steps: no crash, its window, queues and packet
#                                          budget always consistent
#   scripts/fuzz.sh vorn_unpack [seconds]  the VORN radio packet parser, packer and printers
#   scripts/fuzz.sh r2s_unpack [seconds]   the ED-137 R2S extension parsers and packers
#   scripts/fuzz.sh mtp2 [seconds]         one MTP level 2 link fed signal units, MSUs, requests
#                                          and clock steps: no crash, only well-formed units sent,
#                                          its buffers and packet budget always consistent
#   scripts/fuzz.sh lapd_nt [seconds]      the BRI network side under arbitrary frames, messages
#                                          and time: no failure, queues and budget consistent
# Inputs it finds interesting go to build/fuzz/corpus/<name>, findings to build/fuzz/findings.
# The message targets' seeds are written by scripts/fuzz_seeds.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

name=${1:?usage: scripts/fuzz.sh per_decode|tpkt|messages_decode|avn_parse|ber_decode|ini_parse|q931_trace|lapd|lapd_nt|mtp2|vorn_unpack|r2s_unpack [seconds]}
seconds=${2:-60}
build=build/fuzz

bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DGW_TESTS=OFF -DGW_BENCH=OFF >/dev/null
cmake --build "$build" --target "${name}_fuzz"

extra=()
max_len=4096
case "$name" in
  per_decode) extra=(tests/asn1/per_regressions) ;;
  messages_decode) extra=(tests/messages/decode_regressions) ;;
  avn_parse) extra=(tests/messages/avn_regressions); max_len=8192 ;;
  ber_decode) extra=(tests/messages/ber_regressions) ;;
  ini_parse) extra=(tests/infra/ini_regressions) ;;
  # The radio controls read at most 1024 bytes of an extension; the R2S target takes one
  # more byte in front that picks what runs.
  vorn_unpack) max_len=1024 ;;
  r2s_unpack) max_len=1025 ;;
  tpkt) max_len=140000 ;;
esac

# A findings folder that nothing has been kept in yet does not exist.
kept=()
for dir in "${extra[@]}"; do
  if [ -d "$dir" ]; then kept+=("$dir"); fi
done

mkdir -p "$build/corpus/$name" "$build/findings"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# New inputs are written to the first directory only; the committed seeds and the earlier
# findings stay as they are. Findings are named after the target, so that runs side by side
# keep theirs apart.
"$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
  "$build/corpus/$name" "fuzz/corpus/$name" "${kept[@]}"
