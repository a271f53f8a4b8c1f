#!/usr/bin/env bash
# Builds every fuzz target with clang (warnings are errors) and runs each once over its committed
# seeds (fuzz/corpus/<name>) and its kept findings, with the same limits as scripts/fuzz.sh: a
# target that no longer builds, or an input that now fails, fails the check. A target is found by
# its source, fuzz/<name>_fuzz.cpp, so a new one is checked without being listed here. The
# README's test command runs this.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz_common.sh

bash scripts/setup.sh
fuzz_configure
mapfile -t names < <(fuzz_names)
targets=()
for name in "${names[@]}"; do targets+=("${name}_fuzz"); done
cmake --build "$fuzz_build" -j "$(nproc)" --target "${targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
replay="$fuzz_build/replay"
rm -rf "$replay"
mkdir -p "$replay/empty"
failed=()
for name in "${names[@]}"; do
  fuzz_settings "$name"
  inputs=()
  if [ -d "fuzz/corpus/$name" ]; then inputs+=("fuzz/corpus/$name"); fi
  inputs+=("${fuzz_kept[@]}")
  # A target with no seeds yet still runs once, on the empty input.
  if [ ${#inputs[@]} -eq 0 ]; then inputs=("$replay/empty"); fi
  count=$(find "${inputs[@]}" -type f | wc -l)
  # -runs=0: every input of the folders is run once and nothing new is tried or written.
  if "$fuzz_build/fuzz/${name}_fuzz" -runs=0 -timeout=10 -rss_limit_mb=2048 -max_len="$fuzz_max_len" \
       -artifact_prefix="$replay/$name-" "${inputs[@]}" >"$replay/$name.log" 2>&1; then
    echo "fuzz replay: $name: $count inputs, no failure"
  else
    echo "fuzz replay: $name: FAILED, its output:"
    cat "$replay/$name.log"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz replay failed: ${failed[*]}"
  exit 1
fi
