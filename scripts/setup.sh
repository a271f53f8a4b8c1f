#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need,
# only when something is missing, so that a new machine needs nothing done by hand.
set -euo pipefail

packages=(
  g++ cmake ninja-build make python3 ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost-dev libloki-dev
  clang libclang-rt-14-dev
  util-linux iproute2
  openssl
  tshark snmp  # independent readers of the wire formats the tests check (dissectors, snmptrapd's decoder)
  socat  # for talking to the simulated board's control socket by hand; no test needs it
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
