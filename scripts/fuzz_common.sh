# Sourced by scripts/fuzz.sh and scripts/fuzz_check.sh: the clang build the fuzz targets are made
# in, which targets there are, and what each one reads besides its committed seeds.

fuzz_build=build/fuzz

# Configures the fuzz build: clang, the fuzz targets and what they compile, warnings as errors.
fuzz_configure() {
  cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DGW_TESTS=OFF -DGW_BENCH=OFF -DGW_WERROR=ON >/dev/null
}

# Every fuzz target's name, found by its source: fuzz/<name>_fuzz.cpp builds <name>_fuzz.
fuzz_names() {
  local source
  for source in fuzz/*_fuzz.cpp; do
    source=${source##*/}
    echo "${source%_fuzz.cpp}"
  done
}

# For the target $1: fuzz_kept, the folders of its findings kept as regression inputs that
# exist (an ordinary test replays them too), and fuzz_max_len, the longest input it is given.
fuzz_settings() {
  local dir
  local -a extra=()
  fuzz_max_len=4096
  case "$1" in
    per_decode) extra=(tests/asn1/per_regressions) ;;
    messages_decode) extra=(tests/messages/decode_regressions) ;;
    avn_parse) extra=(tests/messages/avn_regressions); fuzz_max_len=8192 ;;
    ber_decode) extra=(tests/messages/ber_regressions) ;;
    ini_parse) extra=(tests/infra/ini_regressions) ;;
    # The radio controls read at most 1024 bytes of an extension; the R2S target takes one
    # more byte in front that picks what runs.
    vorn_unpack) fuzz_max_len=1024 ;;
    r2s_unpack) fuzz_max_len=1025 ;;
    tpkt) fuzz_max_len=140000 ;;
  esac
  # A findings folder that nothing has been kept in yet does not exist.
  fuzz_kept=()
  for dir in "${extra[@]}"; do
    if [ -d "$dir" ]; then fuzz_kept+=("$dir"); fi
  done
}
