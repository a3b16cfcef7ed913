#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# a while: the parsers of everything that comes from outside (AES messages,
# PIT and HL7 results, command files, the configuration file, data files,
# the queue connection text, drive paths, the recipients of a PGP message).
# A crash, a sanitizer report, a leak or an input slower than the time-out
# is a finding: the run fails and libFuzzer leaves the input as crash-*,
# leak-* or timeout-* in build-fuzz/. Inputs go up to KAVREN_FUZZ_MAX_LEN
# bytes (default 65536), beyond libFuzzer's own 4 KiB; the large seeds of
# fuzz/corpus start the run there.
#
#   scripts/fuzz.sh [seconds per target]     (default 300)
#   scripts/fuzz.sh 10                       what the test command runs
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KAVREN_FUZZ_BUILD:-$here/build-fuzz}
seconds=${1:-300}
max_len=${KAVREN_FUZZ_MAX_LEN:-65536}

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKAVREN_FUZZ=ON -DKAVREN_TESTS=OFF -DKAVREN_BENCH=OFF -DKAVREN_FUZZ_SECONDS="$seconds" \
  -DKAVREN_FUZZ_MAX_LEN="$max_len" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kv_fuzz_all
cd "$build"
ctest --output-on-failure -j "$(nproc)" -L fuzz
