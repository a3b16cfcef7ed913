#!/usr/bin/env bash
# Builds the benchmarks in Release into build-bench/ and runs the crypto
# bench: our AES-128 ECB decryption and MD5 over 1 MiB beside OpenSSL's, in
# the same process, so both see the same machine state.
#
# OpenSSL runs at its default speed, that is with the processor's AES
# instructions where there are any: that is what our class is measured
# against, since its AES work goes through the same library.
#
#   bench/run_crypto.sh [extra benchmark arguments...]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build-bench

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKAVREN_SANITIZE=OFF -DKAVREN_TESTS=OFF -DKAVREN_BENCH=ON >/dev/null
cmake --build "$build" --target kv_bench_crypto

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores"

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

for label in default; do
  echo
  echo "== OpenSSL $label"
  env -u OPENSSL_ia32cap "$build/bench/kv_bench_crypto" \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/$label.csv" --benchmark_out_format=csv "$@"
  # Medians in MiB/s, and the ratios the goals are stated in.
  awk -F, -v label="$label" '
    /_median"?,/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
      mib[name] = $6 / 1048576
    }
    END {
      printf "summary (%s, medians):\n", label
      for (n in mib) printf "  %-24s %8.1f MiB/s\n", n, mib[n]
      r = mib["Rijndael_DecryptEcb128"] / mib["OpenSSL_DecryptEcb128"]
      printf "  AES decrypt, ours/OpenSSL speed: %.2f (goal >= 0.50: %s)\n", r, (r >= 0.5 ? "met" : "MISSED")
      m = mib["OpenSSL_Md5"] / mib["MD5Hash_Digest"]
      printf "  MD5, our time/OpenSSL time:      %.2f (goal <= 1.50: %s)\n", m, (m <= 1.5 ? "met" : "MISSED")
    }' "$results/$label.csv"
done
