# Sourced by the bench scripts that need them: a Release build of one bench
# into build-bench/, and a scratch tree with a broker for the run.
#
# After bench_scratch_with_broker: $scratch is a temporary folder (drive
# tree, runtime and state folders inside, all exported), MQSERVER names the
# broker, and both are cleaned up on exit. A broker that already answers on
# the project's ports (somebody's test run) is used as it is and left
# running, with the account in KAVREN_MQ_USER and KAVREN_MQ_PASSWORD;
# otherwise one is started in the scratch folder and stopped again, and its
# account is exported so.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build-bench

bench_build() {
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKAVREN_SANITIZE=OFF -DKAVREN_TESTS=OFF -DKAVREN_BENCH=ON >/dev/null
  cmake --build "$build" --target "$@"
}

bench_cleanup() {
  if [ -n "${bench_started_broker:-}" ]; then
    "$here/scripts/broker-stop.sh" "$KAVREN_BROKER_DIR" >/dev/null
  fi
  rm -rf "$scratch"
}

# A scratch tree alone: drive tree, runtime and state folders, exported,
# removed on exit.
bench_scratch() {
  scratch=$(mktemp -d)
  export KAVREN_DRIVES=$scratch/drives KAVREN_RUNTIME=$scratch/run KAVREN_STATE=$scratch/state
  mkdir -p "$KAVREN_DRIVES" "$KAVREN_RUNTIME" "$KAVREN_STATE"
  bench_started_broker=
  trap bench_cleanup EXIT
}

bench_scratch_with_broker() {
  bench_scratch
  export KAVREN_BROKER_DIR=$scratch/broker
  # The scratch broker keeps its account in its own folder, never in a file
  # the caller named for another broker.
  unset KAVREN_BROKER_ACCOUNT_FILE
  # shellcheck source=../scripts/broker-env.sh
  . "$here/scripts/broker-env.sh"
  if kavren_port_answers 1505; then
    echo "a broker already answers on 127.0.0.1:1505; using it and leaving it running"
  else
    "$here/scripts/broker-start.sh" "$KAVREN_BROKER_DIR"
    bench_started_broker=1
  fi
  export MQSERVER='KAVREN.BENCH/TCP/127.0.0.1(1505)'
  # The project's broker has no guest account: the benches log in with the
  # one its first start made (a broker found running is one whose account
  # the caller exported already).
  if [ -n "${bench_started_broker:-}" ]; then
    KAVREN_MQ_USER=$(kavren_account_value BrokerUser)
    KAVREN_MQ_PASSWORD=$(kavren_account_value BrokerPassword)
    export KAVREN_MQ_USER KAVREN_MQ_PASSWORD
  fi
  echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
}
