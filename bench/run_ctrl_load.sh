#!/usr/bin/env bash
# The controller link's speed, side by side in one run: builds what it needs (release, without
# sanitizers), then loads with ctrl_load (its light client unless CLIENT=full), round after round,
#   - the bare TPKT echo (bench/tpkt_echo), the yardstick,
#   - the server of the default build (the simulated board, every service running),
#   - the server of a GW_BOARD=real build (on a machine without the board no device opens),
# each pipelined (64, then 8 in flight) and one ping at a time, and measures the board requests
# per second through the seam (board_seam_bench). It ends with a table of the rounds' figures
# and of the default build's against the echo's: pipelined at least half the echo's rate, one at
# a time p50 within 1.5 times the echo's.
#
#   bash bench/run_ctrl_load.sh                  # this tree
#   SOURCE=/tmp/other-tree bash bench/run_ctrl_load.sh   # another tree of the project
#   BASELINE=/tmp/older-tree bash bench/run_ctrl_load.sh # and an older one's default build beside it
#
# Settings (environment): SOURCE (the tree to build and measure, default this one), BASELINE (a
# tree whose default build is loaded too, round by round, as "before"; default none), PINGS (per
# pipelined run; a quarter of them one at a time; default 200000), ROUNDS (default 2), JOBS
# (build jobs, default 4), CPUS (a CPU list for taskset: where the peers run, e.g. "2,3"), CLIENT
# (light: ctrl_load --light, whose pings cost it so little that the echo's rate is the link's, not
# the client's; full: the client built on the server's own classes; default light), REAL (0 leaves
# the GW_BOARD=real build out; default 1).
#
# Run as root, everything runs in private mount and network namespaces of its own: the servers'
# pid file, board socket, logs and status files lie on fresh tmpfs mounts and their ports on a
# loopback of their own, so nothing of the machine's is touched and nothing on the machine gets
# in the way.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
source_dir="$(cd "${SOURCE:-$here}" && pwd)"
pings="${PINGS:-200000}"
rounds="${ROUNDS:-2}"
jobs="${JOBS:-4}"
real="${REAL:-1}"
client=()
case "${CLIENT:-light}" in
  light) client=(--light) ;;
  full) ;;
  *) echo "CLIENT is light or full" >&2; exit 2 ;;
esac

sim_build="$source_dir/build/bench-sim"
real_build="$source_dir/build/bench-real"
baseline_build=""
if [ -n "${BASELINE:-}" ]; then
  baseline_build="$(cd "$BASELINE" && pwd)/build/bench-sim"
fi

if [ -z "${GW_BENCH_INSIDE:-}" ]; then
  bash "$here/scripts/setup.sh"
  echo "== building in $sim_build and $real_build"
  cmake -S "$source_dir" -B "$sim_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGW_SANITIZE=OFF \
    -DGW_TESTS=OFF -DGW_BOARD=sim >/dev/null
  cmake --build "$sim_build" -j "$jobs" --target server_program ctrl_load tpkt_echo board_seam_bench
  if [ "$real" != 0 ]; then
    cmake -S "$source_dir" -B "$real_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGW_SANITIZE=OFF \
      -DGW_TESTS=OFF -DGW_BOARD=real >/dev/null
    cmake --build "$real_build" -j "$jobs" --target server_program
  fi
  if [ -n "$baseline_build" ]; then
    cmake -S "$BASELINE" -B "$baseline_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGW_SANITIZE=OFF \
      -DGW_TESTS=OFF -DGW_BOARD=sim >/dev/null
    cmake --build "$baseline_build" -j "$jobs" --target server_program board_seam_bench
  fi
  if [ "$(id -u)" -eq 0 ]; then
    exec env GW_BENCH_INSIDE=1 unshare --mount --net --propagation private bash "$0" "$@"
  fi
  echo "(not root: the servers run on this machine's own /var/run and loopback)"
  export GW_BENCH_INSIDE=1
fi

if [ "$(id -u)" -eq 0 ] && [ "$GW_BENCH_INSIDE" = 1 ]; then
  ip link set lo up
  # A fresh /var (the monitoring service makes /var/monitoring/, which a machine may not have)
  # and /usr/local/etc: nothing the servers write reaches the machine.
  mount -t tmpfs tmpfs /var
  mkdir -p /var/run /var/log /var/monitoring /var/tmp
  mount -t tmpfs tmpfs /usr/local/etc
fi

pin=()
if [ -n "${CPUS:-}" ]; then
  pin=(taskset -c "$CPUS")
fi

load="$sim_build/bench/ctrl_load"
port_echo=3001
port_sim=3002
port_real=3003
port_before=3004
results="$(mktemp)"
peer=""
trap '[ -n "$peer" ] && kill "$peer" 2>/dev/null; rm -f "$results"' EXIT

# Waits until something listens on the port. It does not connect: the server would take a
# connection for its controller, and refuse the load's while it sees that one go.
wait_port() {
  for _ in $(seq 1 200); do
    if [ -n "$(ss -Hltn "sport = :$1")" ]; then
      return 0
    fi
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# measure NAME PORT [--echo]: one ctrl_load run against the peer listening on PORT (the light
# client also gets the peer's process id, and reports the CPU time each answer cost the peer); its
# lines go to the screen and, tagged with NAME, to the results.
measure() {
  local name="$1" port="$2" out
  shift 2
  out="$(mktemp)"
  local pid=()
  if [ ${#client[@]} -gt 0 ]; then
    pid=("$peer")
  fi
  "${pin[@]}" "$load" ${client[@]+"${client[@]}"} "$@" "127.0.0.1:$port" "$pings" ${pid[@]+"${pid[@]}"} >"$out"
  cat "$out"
  awk -v name="$name" '
    function flush() { if (run != "") printf "%s\t%s\t%s\t%s\t%s\t%s\n", name, run, rate, p50, p99, cpu; run = "" }
    /answers\/s/ {
      flush()
      split($0, parts, ":"); run = parts[1]; sub(/ +[0-9]+ pings in.*/, "", run)
      cpu = "-"
      for (i = 1; i <= NF; i++) {
        if ($i == "answers/s;") rate = $(i - 1)
        if ($i == "p50") p50 = $(i + 1)
        if ($i == "p99") p99 = $(i + 1)
      }
    }
    /peer CPU us per answer:/ { cpu = $NF }
    END { flush() }' "$out" >>"$results"
  rm -f "$out"
}

stop_peer() {
  kill "$peer" 2>/dev/null || true
  wait "$peer" 2>/dev/null || true
  peer=""
}

for round in $(seq 1 "$rounds"); do
  echo "== round $round of $rounds"
  "${pin[@]}" "$sim_build/bench/tpkt_echo" "$port_echo" >/dev/null &
  peer=$!
  wait_port "$port_echo"
  measure "echo" "$port_echo" --echo
  stop_peer

  "${pin[@]}" "$sim_build/app/server" --port "$port_sim" >/dev/null 2>&1 &
  peer=$!
  wait_port "$port_sim"
  measure "sim" "$port_sim"
  stop_peer

  if [ "$real" != 0 ]; then
    "${pin[@]}" "$real_build/app/server" --port "$port_real" >/dev/null 2>&1 &
    peer=$!
    wait_port "$port_real"
    measure "real" "$port_real"
    stop_peer
  fi

  if [ -n "$baseline_build" ]; then
    "${pin[@]}" "$baseline_build/app/server" --port "$port_before" >/dev/null 2>&1 &
    peer=$!
    wait_port "$port_before"
    measure "before" "$port_before"
    stop_peer
  fi
done

echo "== board requests through the seam (default build)"
"${pin[@]}" "$sim_build/bench/board_seam_bench" --benchmark_filter='Seam|System' 2>/dev/null
if [ -n "$baseline_build" ]; then
  echo "== board requests through the seam (baseline's default build)"
  "${pin[@]}" "$baseline_build/bench/board_seam_bench" --benchmark_filter='Seam|System' 2>/dev/null
fi

echo "== summary (medians over $rounds rounds)"
awk -F'\t' '
  { key = $1 "\t" $2; n[key]++; rate[key, n[key]] = $3; p50[key, n[key]] = $4; p99[key, n[key]] = $5
    cpu[key, n[key]] = $6; if ($6 != "-") hascpu[key] = 1
    if (!(key in seen)) { seen[key] = 1; order[++keys] = key } }
  function median(arr, key, count,    i, j, v, t) {
    for (i = 1; i <= count; i++) v[i] = arr[key, i] + 0
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
  }
  END {
    printf "%-6s %-24s %12s %10s %10s %16s\n", "peer", "run", "answers/s", "p50 us", "p99 us", "peer CPU us/ans"
    for (k = 1; k <= keys; k++) {
      key = order[k]; split(key, part, "\t")
      r[key] = median(rate, key, n[key]); m[key] = median(p50, key, n[key]); q[key] = median(p99, key, n[key])
      c = (key in hascpu) ? sprintf("%16.3f", median(cpu, key, n[key])) : sprintf("%16s", "-")
      printf "%-6s %-24s %12.0f %10.1f %10.1f %s\n", part[1], part[2], r[key], m[key], q[key], c
    }
    piped = "pipelined, window 64"; single = "one at a time"
    if (("echo\t" piped) in r && ("sim\t" piped) in r) {
      ratio = r["sim\t" piped] / r["echo\t" piped]
      printf "default build, pipelined: %.2f of the echo rate (target at least 0.50): %s\n", ratio, (ratio >= 0.5 ? "met" : "NOT met")
    }
    if (("echo\t" single) in m && ("sim\t" single) in m) {
      ratio = m["sim\t" single] / m["echo\t" single]
      printf "default build, one at a time: p50 %.2f times the echo p50 (target at most 1.50): %s\n", ratio, (ratio <= 1.5 ? "met" : "NOT met")
    }
    # The others beside it, for comparison only.
    split("real before", other, " ")
    for (o = 1; o <= 2; o++) {
      if (("echo\t" piped) in r && (other[o] "\t" piped) in r)
        printf "%s build, pipelined: %.2f of the echo rate\n", other[o], r[other[o] "\t" piped] / r["echo\t" piped]
      if (("echo\t" single) in m && (other[o] "\t" single) in m)
        printf "%s build, one at a time: p50 %.2f times the echo p50\n", other[o], m[other[o] "\t" single] / m["echo\t" single]
    }
  }' "$results"
