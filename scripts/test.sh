#!/usr/bin/env bash
# Sets up the machine, builds the suite with the sanitizers, and runs every
# test. Exits non-zero when any test fails.
#
#   scripts/test.sh [ctest arguments...]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build-test

KAVREN_SANITIZE=ON CMAKE_BUILD_TYPE=Debug "$here/scripts/setup.sh" "$build"

# The file protections a Debian machine boots with (procps ships them and
# systemd applies them at boot, which a bare VM or a container may not
# have done): the suite must work under them, above all the kernel's
# refusal to let an open that may create reach another account's file in a
# shared sticky folder (the log folder, the mutexes' folder).
if [ "$(id -u)" -eq 0 ]; then
  sysctl -q -w fs.protected_regular=2 fs.protected_fifos=1 fs.protected_symlinks=1 \
    fs.protected_hardlinks=1 >/dev/null 2>&1 ||
    echo "test.sh: the kernel's file protections could not be set; tests run without them" >&2
fi

# Tests write only into temporary folders of their own; these keep anything
# that slips through away from the machine's real installation.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export KAVREN_DRIVES=$scratch/drives KAVREN_RUNTIME=$scratch/run KAVREN_STATE=$scratch/state
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# The tests labelled broker talk to a broker node of their own, kept in the
# scratch folder and stopped on every way out, also when tests fail.
export KAVREN_BROKER_DIR=$scratch/broker KAVREN_TEST_BROKER=1
unset KAVREN_BROKER_ACCOUNT_FILE
export MQSERVER='KAVREN.TEST/TCP/127.0.0.1(1505)'
trap '"$here/scripts/broker-stop.sh" "$KAVREN_BROKER_DIR" >/dev/null; rm -rf "$scratch"' EXIT
"$here/scripts/broker-start.sh" "$KAVREN_BROKER_DIR"
# The broker has no guest account: the tests, and the programs they start
# under any account, log in with the one its first start made.
KAVREN_MQ_USER=$(sed -n 's/^BrokerUser=//p' "$KAVREN_BROKER_DIR/account")
KAVREN_MQ_PASSWORD=$(sed -n 's/^BrokerPassword=//p' "$KAVREN_BROKER_DIR/account")
export KAVREN_MQ_USER KAVREN_MQ_PASSWORD

(cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@")

# The parsers of outside input, each fuzzed for a short while with clang's
# libFuzzer (scripts/fuzz.sh runs them longer); a finding fails the run.
# Only for a whole run: ctest arguments pick tests of the main build.
if [ $# -eq 0 ]; then
  "$here/scripts/fuzz.sh" "${KAVREN_FUZZ_SECONDS:-10}"
fi
