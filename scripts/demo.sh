#!/usr/bin/env bash
# The main job on a local default: one collection run of the client against
# a local laboratory.
#
# It builds the suite, starts a broker of its own on 127.0.0.1 (ports 1505
# to 1510), lays out an installation in build/demo/drives (drive C: is
# build/demo/drives/c), configures a demo site by running the client with
# options and -exit, as other programs do, defines the site's queues, runs
# one collection as the starters' batch file would (MQSERVER set), and shows
# what the client filed and what it sent back.
#
#   scripts/demo.sh
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$here/build
demo=$build/demo
site=DemoSite

"$here/scripts/setup.sh" "$build" >/dev/null
echo "demo: suite built in $build"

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
  echo "demo: a broker already answers on 127.0.0.1:1505; using it"
else
  "$here/scripts/broker-start.sh" "$KAVREN_BROKER_DIR" >/dev/null
  started_broker=yes
  echo "demo: broker started (state in $KAVREN_BROKER_DIR)"
fi

"$here/scripts/install.sh" "$build" "$KAVREN_DRIVES" >/dev/null
bin=$KAVREN_DRIVES/c/xav/bin
mkdir -p "$KAVREN_DRIVES/c/results"

queue() { "$build/bin/kvqueue" "$@"; }
queue define "$site" "$site.aes" "$site.cmd" srv.auth srv.cmd \
  dnv_html_configs dnv_xml_configs dnv_xml_scheduler_configs >/dev/null

# The site's settings, written by the client itself. (This start opens the
# day's log, so the collection below is not the day's first run and sends
# no configuration report.)
"$bin/Kavren.exe" -pq "$site" -aq srv.auth -sq srv.cmd -cq "$site.cmd" \
  -df 'c:\results' -host 127.0.0.1 -exit >/dev/null

echo "demo: running one collection (console below)"
echo "------------------------------------------------------------------"
"$bin/Kavren.exe"
echo "------------------------------------------------------------------"

echo "demo: what the client sent back:"
for q in srv.auth srv.cmd; do
  printf '  %-18s %s message(s)\n' "$q" "$(queue depth "$q")"
done
echo "demo: the first message on srv.auth:"
queue browse srv.auth 2>/dev/null | sed 's/^/  /' | head -20
echo "demo: the client's log is in $KAVREN_DRIVES/c/xav/log"
