#!/usr/bin/env bash
# Builds the benchmarks in Release into build-bench/ and runs the PGP bench:
# 100 messages of 10 KiB decrypted through CCrypto::Decrypt (a new instance,
# whose first message unlocks the key; and an instance already unlocked)
# beside 100 decryptions through the PGP layer with the key already unlocked.
#
#   bench/run_pgp.sh [extra benchmark arguments...]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build-bench

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKAVREN_SANITIZE=OFF -DKAVREN_TESTS=OFF -DKAVREN_BENCH=ON >/dev/null
cmake --build "$build" --target kv_bench_pgp

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

csv=$(mktemp)
trap 'rm -f "$csv"' EXIT

# Interleaved, so that the shared machine's load falls on every benchmark alike.
"$build/bench/kv_bench_pgp" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$csv" --benchmark_out_format=csv "$@"

# Medians in milliseconds (real time), and the ratio the goal is stated in.
awk -F, '
  /_median"?,/ {
    name = $1; gsub(/"/, "", name); sub(/\/real_time_median$/, "", name); sub(/_median$/, "", name)
    ms[name] = $3
  }
  END {
    print "summary (medians, real time):"
    for (n in ms) printf "  %-34s %8.1f ms\n", n, ms[n]
    base = ms["KeyRing_Decrypt100_Unlocked"]
    r = ms["CCrypto_Decrypt100_NewInstance"] / base
    u = ms["CCrypto_Decrypt100_Unlocked"] / base
    printf "  100 decrypts, new CCrypto / unlocked layer:      %.2f (goal <= 1.50: %s)\n", r, (r <= 1.5 ? "met" : "MISSED")
    printf "  100 decrypts, unlocked CCrypto / unlocked layer: %.2f (goal <= 1.50: %s)\n", u, (u <= 1.5 ? "met" : "MISSED")
    printf "  100 decrypts, each unlocking the key (estimate): %.0f ms\n", 100 * ms["KeyRing_Decrypt1_Locked"]
  }' "$csv"
