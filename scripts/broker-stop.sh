#!/usr/bin/env bash
# Stops the broker that scripts/broker-start.sh started in the given state
# folder, by its pid file, and the port mapper it started. Quiet success
# when no broker of that folder runs.
#
#   scripts/broker-stop.sh [state-folder]      (default $KAVREN_BROKER_DIR
#                                               or the caller's own folder,
#                                               see broker-env.sh)
# A folder that another account owns or can change is refused: the pid to
# end comes from it.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -ge 1 ] && KAVREN_BROKER_DIR=$1
# shellcheck source=broker-env.sh
. "$here/broker-env.sh"
kavren_use_broker_dir optional
case $? in
0) ;;
2) exit 0 ;; # no folder: no broker of it runs
*) exit 1 ;;
esac
timeout_s=${KAVREN_BROKER_STOP_TIMEOUT:-60}

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

wait_gone() { # pid seconds
    local end=$((SECONDS + $2))
    while alive "$1"; do
        [ $SECONDS -ge $end ] && return 1
        sleep 0.2
    done
}

pid=$(cat "$RABBITMQ_PID_FILE" 2>/dev/null || true)
wrapper=$(cat "$KAVREN_BROKER_DIR/wrapper.pid" 2>/dev/null || true)

if alive "$pid"; then
    # A clean stop first: the node flushes its queues to disk.
    timeout "$timeout_s" "$KAVREN_BROKER_BIN/rabbitmqctl" -q -n "$KAVREN_BROKER_NODE" \
        stop "$RABBITMQ_PID_FILE" >/dev/null 2>&1 || true
    if ! wait_gone "$pid" 10; then
        kill -TERM "$pid" 2>/dev/null
        wait_gone "$pid" 20 || kill -KILL "$pid" 2>/dev/null
        wait_gone "$pid" 5
    fi
fi
if alive "$wrapper"; then
    kill -TERM "$wrapper" 2>/dev/null
    wait_gone "$wrapper" 10 || kill -KILL "$wrapper" 2>/dev/null
fi

# The port mapper on our private port was started by our node; with the
# node gone it has nothing left to serve.
if kavren_port_answers "$KAVREN_BROKER_EPMD_PORT"; then
    epmd -port "$KAVREN_BROKER_EPMD_PORT" -kill >/dev/null 2>&1 || true
fi
rm -f "$RABBITMQ_PID_FILE" "$KAVREN_BROKER_DIR/wrapper.pid"

if alive "$pid"; then
    echo "broker-stop: broker pid $pid did not stop" >&2
    exit 1
fi
echo "broker-stop: broker $KAVREN_BROKER_NODE stopped"
