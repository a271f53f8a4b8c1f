#!/usr/bin/env bash
# Builds a fuzz target with clang in build/fuzz (the build scripts/fuzz_check.sh makes) and runs
# it for a number of seconds, starting from the committed seeds in fuzz/corpus/<name>.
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
source scripts/fuzz_common.sh

name=${1:?usage: scripts/fuzz.sh $(fuzz_names | paste -sd'|') [seconds]}
seconds=${2:-60}

bash scripts/setup.sh
fuzz_configure
cmake --build "$fuzz_build" --target "${name}_fuzz"
fuzz_settings "$name"

mkdir -p "$fuzz_build/corpus/$name" "$fuzz_build/findings"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# New inputs are written to the first directory only; the committed seeds and the earlier
# findings stay as they are. Findings are named after the target, so that runs side by side
# keep theirs apart.
"$fuzz_build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len="$fuzz_max_len" -print_final_stats=1 -artifact_prefix="$fuzz_build/findings/$name-" \
  "$fuzz_build/corpus/$name" "fuzz/corpus/$name" "${fuzz_kept[@]}"
