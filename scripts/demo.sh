#!/usr/bin/env bash
# The main job on a local default: a laboratory publishes results for a
# practice, and the practice's Kavren collects them.
#
# It builds what it runs (the client, the laboratory simulator and the
# queue tool, not the tests and benches) with the build's progress on the
# screen, starts a broker of its own on 127.0.0.1 (ports 1505 to 1510; its
# account in build/demo/broker/account, which the programs read through
# KAVREN_MQ_ACCOUNT_FILE) or reuses one that answers, lays out an
# installation in build/demo/drives (drive C: is build/demo/drives/c),
# configures a demo site by running the client with options and -exit, as
# other programs do, and defines the site's queues. The laboratory simulator (kvlab) then puts AES
# results on the site's queue (a PIT file, a PIT file for diagnostic
# imaging, an HL7 batch), and Kavren runs as the starters' batch file runs
# it (MQSERVER set). The site then moves to PGP: the next run makes and
# uploads its key, the laboratory encrypts a PIT file to that key, and a
# last run collects it. At the end it shows what was filed where and what
# the client sent back to the laboratory.
#
#   scripts/demo.sh
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build
demo=$build/demo
# The "Dnv" prefix is the suite's own laboratory: its plain PIT
# acknowledgements go to pit_acks_Xav.raw.
site=DnvDemo

# Only the programs the demo runs: a build of everything (every test and
# bench) takes half an hour of processor time. A machine without the
# packages gets them from setup.sh, which builds the whole suite once.
targets=(Kavren kvlab kvqueue)
if command -v cmake >/dev/null && command -v ninja >/dev/null &&
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
    -DKAVREN_SANITIZE="${KAVREN_SANITIZE:-OFF}" >"$build.configure.log" 2>&1; then
  echo "demo: building ${targets[*]} in $build"
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
else
  echo "demo: packages missing (see $build.configure.log); scripts/setup.sh installs them and builds the suite"
  "$here/scripts/setup.sh" "$build"
fi
rm -f "$build.configure.log"
echo "demo: programs built in $build"

rm -rf "$demo"
mkdir -p "$demo"
export KAVREN_DRIVES=$demo/drives KAVREN_RUNTIME=$demo/run KAVREN_STATE=$demo/state
export KAVREN_BROKER_DIR=$demo/broker
export MQSERVER='remote.access/TCP/127.0.0.1(1505)'

started_broker=no
cleanup() {
  if [ "$started_broker" = yes ]; then
    "$here/scripts/broker-stop.sh" "$KAVREN_BROKER_DIR" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT
# shellcheck source=broker-env.sh
. "$here/scripts/broker-env.sh"
if kavren_port_answers 1505; then
  echo "demo: a broker already answers on 127.0.0.1:1505; using it with the account that" \
    "KAVREN_MQ_ACCOUNT_FILE or KAVREN_MQ_USER and KAVREN_MQ_PASSWORD name (else guest)"
else
  "$here/scripts/broker-start.sh" "$KAVREN_BROKER_DIR" >/dev/null
  started_broker=yes
  # The broker has no guest account: every program of the demo logs in
  # with the one its first start made, through the setting that names
  # the account file.
  export KAVREN_MQ_ACCOUNT_FILE=$KAVREN_BROKER_ACCOUNT
  unset KAVREN_MQ_USER KAVREN_MQ_PASSWORD
  echo "demo: broker started (state in $KAVREN_BROKER_DIR, account in $KAVREN_MQ_ACCOUNT_FILE)"
fi

"$here/scripts/install.sh" "$build" "$KAVREN_DRIVES" >/dev/null
bin=$KAVREN_DRIVES/c/xav/bin
mkdir -p "$KAVREN_DRIVES/c/results"

queue() { "$build/bin/kvqueue" "$@"; }
lab() { "$build/bin/kvlab" "$@"; }
replies=(srv.auth srv.cmd "$site.cmd" hl7.ack hl7.orm pit_acks_Xav.raw dnv_html_configs
  dnv_xml_configs)
demo_queues=("$site.aes" "$site.data" "${replies[@]}" KEY_REPOSITORY dnv_xml_scheduler_configs)
# Fresh queues, so that a reused broker's leftovers do not mix in.
queue delete "${demo_queues[@]}" >/dev/null 2>&1 || true
queue define "${demo_queues[@]}" >/dev/null

# The site's settings, written by the client itself. That start opens the
# day's log; it goes again, so that the first collection is the day's first
# run, as on a machine that the configuration editor has just set up.
c=$KAVREN_DRIVES/c
mkdir -p "$c/results" "$c/copy" "$c/backup" "$c/di"
"$bin/Kavren.exe" -pq "$site" -aq srv.auth -sq srv.cmd -cq "$site.cmd" \
  -df 'c:\results' -cp1 'c:\copy' -bf 'c:\backup' -di 'c:\di' \
  -hq hl7.ack -oq hl7.orm -host 127.0.0.1 -exit >/dev/null
rm -f "$c"/xav/log/Kavren.*.txt

# As RunNow.bat does it: c:\xav\bin on the path, then Kavren.
collect() {
  echo "demo: $1 (console in $demo/$2.txt)"
  if ! PATH="$bin:$PATH" Kavren.exe >"$demo/$2.txt" 2>&1; then
    echo "demo: Kavren ended with exit code $? (see $demo/$2.txt)" >&2
    exit 1
  fi
  grep -E '^(Data Present|PGP Data Present|Message \[)' "$demo/$2.txt" | sed 's/^/    /'
}

echo "demo: the laboratory publishes AES results for $site"
lab aes --site "$site" --pit 1001 --queue "$site.aes" | sed 's/^/  /'
lab aes --site "$site" --pit 1002 --router DI --queue "$site.aes" | sed 's/^/  /'
lab aes --site "$site" --hl7 42 --patients 2 --queue "$site.aes" | sed 's/^/  /'
collect "collection run 1" run1

echo "demo: the site moves to PGP"
"$bin/Kavren.exe" -dq "$site.data" -exit >/dev/null
collect "collection run 2: the site makes its PGP key and uploads it" run2
mkdir -p "$demo/lab"
lab collect --queue KEY_REPOSITORY --save "$demo/lab" | sed 's/^/  /'
lab pgp --key "$demo/lab/KEY_REPOSITORY.1" --site "$site" --pit 2001 --queue "$site.data" |
  sed 's/^/  /'
collect "collection run 3" run3

echo
echo "demo: what was filed where (under $c):"
for folder in results copy di xav/path/old; do
  files=$(cd "$c/$folder" && ls 2>/dev/null | tr '\n' ' ')
  printf '  %-14s %s\n' "$folder" "${files:-(nothing)}"
done
echo "demo: what the client sent back to the laboratory:"
args=()
for q in "${replies[@]}"; do args+=(--queue "$q"); done
lab collect "${args[@]}" | sed 's/^/  /'
echo "demo: the client's logs are in $c/xav/log"
