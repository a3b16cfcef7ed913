#!/usr/bin/env bash
# Sets up the machine, builds the suite with the sanitizers, and runs every
# test. Exits non-zero when any test fails.
#
#   scripts/test.sh [ctest arguments...]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build-test

KAVREN_SANITIZE=ON CMAKE_BUILD_TYPE=Debug "$here/scripts/setup.sh" "$build"

# Tests write only into temporary folders of their own; these keep anything
# that slips through away from the machine's real installation.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export KAVREN_DRIVES=$scratch/drives KAVREN_RUNTIME=$scratch/run KAVREN_STATE=$scratch/state
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
