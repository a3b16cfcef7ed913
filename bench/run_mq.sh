#!/usr/bin/env bash
# Builds the benchmarks in Release into build-bench/, starts a broker node of
# its own through the project's scripts, runs the queue bench and stops the
# node again. The bench does round trips (persistent put, confirmed, then a
# destructive get) through a bare rabbitmq-c loop, through the queue layer
# and through the client's wrapper CMQSupport, all in one process; the runs
# are interleaved at random and repeated, and the medians compared.
#
# When a broker already answers on the project's ports (somebody's test run),
# it is used as it is and left running.
#
#   bench/run_mq.sh [extra benchmark arguments...]
set -euo pipefail

# shellcheck source=bench-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"
bench_build mq_bench
bench_scratch_with_broker
"$build/bench/mq_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$scratch/mq.csv" --benchmark_out_format=csv "$@"

# Medians in milliseconds per round trip, and the ratio the goal is stated in.
awk -F, '
  /_median"?,/ {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    ms[name] = $3 / 1e6
    if ($5 == "us") ms[name] = $3 / 1e3
    if ($5 == "ms") ms[name] = $3
  }
  END {
    print "summary (medians, ms per round trip):"
    for (n in ms) printf "  %-58s %7.3f\n", n, ms[n]
    bare = ms["Goal/BareRoundTrip/1024/iterations:1000/real_time"]
    off = ms["Goal/MQSupportRoundTrip/1024/0/iterations:1000/real_time"]
    on = ms["Goal/MQSupportRoundTrip/1024/1/iterations:1000/real_time"]
    if (bare > 0) {
      printf "  CMQSupport/bare, 1 KiB, log off: %.2f (goal <= 3.00: %s)\n", off / bare, (off / bare <= 3 ? "met" : "MISSED")
      printf "  CMQSupport/bare, 1 KiB, log on:  %.2f (goal <= 3.00: %s)\n", on / bare, (on / bare <= 3 ? "met" : "MISSED")
    }
  }' "$scratch/mq.csv"
