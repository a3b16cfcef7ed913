#!/usr/bin/env bash
# Builds the collection bench in Release into build-bench/, starts a broker
# node of its own through the project's scripts, runs the bench in a scratch
# drive tree and stops the node again. When a broker already answers on the
# project's ports (somebody's test run), it is used as it is and left
# running.
#
#   bench/run_collect.sh [rounds] [aes messages] [pgp messages]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build-bench

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKAVREN_SANITIZE=OFF -DKAVREN_TESTS=OFF -DKAVREN_BENCH=ON >/dev/null
cmake --build "$build" --target collect_bench

scratch=$(mktemp -d)
export KAVREN_BROKER_DIR=$scratch/broker
export KAVREN_DRIVES=$scratch/drives KAVREN_RUNTIME=$scratch/run KAVREN_STATE=$scratch/state
mkdir -p "$KAVREN_DRIVES" "$KAVREN_RUNTIME" "$KAVREN_STATE"
started=
cleanup() {
  [ -n "$started" ] && "$here/scripts/broker-stop.sh" "$KAVREN_BROKER_DIR" >/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

. "$here/scripts/broker-env.sh"
if kavren_port_answers 1505; then
  echo "a broker already answers on 127.0.0.1:1505; using it and leaving it running"
else
  "$here/scripts/broker-start.sh" "$KAVREN_BROKER_DIR"
  started=1
fi
export MQSERVER='KAVREN.BENCH/TCP/127.0.0.1(1505)'

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/collect_bench" "$@"
