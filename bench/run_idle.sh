#!/usr/bin/env bash
# Builds the scheduler, the log purge service and the service tool in Release
# into build-bench/, installs both services in a scratch tree as a practice
# has them (no run due, nothing to purge), and counts how often each wakes
# while idle: the context switches of all its threads over a minute, read
# from /proc. The service manager stand-in that supervises each is counted
# beside it.
#
#   bench/run_idle.sh [seconds]
set -euo pipefail

# shellcheck source=bench-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
seconds=${1:-60}
bench_build KvScheduler KvCleanup KvService
bench_scratch
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

bin=$KAVREN_DRIVES/c/xav/bin
mkdir -p "$bin" "$KAVREN_DRIVES/c/xav/log"
export PATH=$build/bin:$PATH
services=(KvScheduler KvCleanUp)
stop_services() {
  for s in "${services[@]}"; do KvService stop "$s" >/dev/null 2>&1 || true; done
  bench_cleanup
}
trap stop_services EXIT
cp "$build/bin/KvScheduler" "$bin/KvScheduler.exe"
cp "$build/bin/KvCleanup" "$bin/KvCleanup.exe"
"$bin/KvScheduler.exe" -i >/dev/null
"$bin/KvCleanup.exe" -i >/dev/null
for s in "${services[@]}"; do KvService start "$s" >/dev/null; done

# Context switches of every thread of a process, voluntary or not: each is
# a wake-up (or a preemption, which an idle process does not see).
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n + 0 }'
}
program_of() {
  local supervisor
  supervisor=$(cat "$KAVREN_RUNTIME/services/$1.pid")
  echo "$supervisor $(awk '{ print $1 }' "/proc/$supervisor/task/$supervisor/children")"
}

# Past the start-up: the first pass of each has run.
sleep 2
declare -A before_program before_supervisor pids
for s in "${services[@]}"; do
  pids[$s]=$(program_of "$s")
  read -r sup prog <<<"${pids[$s]}"
  before_program[$s]=$(switches "$prog")
  before_supervisor[$s]=$(switches "$sup")
done
sleep "$seconds"
echo "summary (wake-ups a second, idle, over $seconds s):"
for s in "${services[@]}"; do
  read -r sup prog <<<"${pids[$s]}"
  program=$(( $(switches "$prog") - before_program[$s] ))
  supervisor=$(( $(switches "$sup") - before_supervisor[$s] ))
  awk -v name="$s" -v p="$program" -v q="$supervisor" -v t="$seconds" 'BEGIN {
    r = p / t
    printf "  %-12s service program: %.2f (goal <= 1.00: %s)\n", name, r, r <= 1.0 ? "met" : "MISSED"
    printf "  %-12s its supervisor:  %.2f\n", name, q / t
  }'
done
