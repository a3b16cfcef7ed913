#!/usr/bin/env bash
# Starts the project's own message broker: one RabbitMQ node on loopback that
# listens on 127.0.0.1 ports 1505 to 1510, and with TLS on port 1515 (a
# test certificate authority made in the state folder's tls/ on the first
# start), with its data, logs and config in a state folder of its own and
# no plugins. Returns once the broker accepts
# connections; fails with a clear message when it cannot.
#
# The broker has no guest account: on loopback every local account could
# use it. The first start makes the account kavren (KAVREN_BROKER_USER)
# with a generated password and keeps it in the account file,
# $KAVREN_BROKER_DIR/account or KAVREN_BROKER_ACCOUNT_FILE (see
# broker-env.sh), which the suite reads through its setting
# BrokerAccountFile. A state folder from before loses its guest account at
# its next start and gets the generated one.
#
#   scripts/broker-start.sh [state-folder]     (default $KAVREN_BROKER_DIR
#                                               or the caller's own folder,
#                                               see broker-env.sh)
# Stop it with scripts/broker-stop.sh and the same folder. A missing folder
# is made private to the caller; one that another account owns or can
# change is refused.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -ge 1 ] && KAVREN_BROKER_DIR=$1
# shellcheck source=broker-env.sh
. "$here/broker-env.sh"
# The Erlang tools change folder: the state folder becomes absolute.
kavren_use_broker_dir create || exit 1
timeout_s=${KAVREN_BROKER_START_TIMEOUT:-120}

if [ ! -x "$KAVREN_BROKER_BIN/rabbitmq-server" ]; then
    echo "broker-start: RabbitMQ is not installed ($KAVREN_BROKER_BIN/rabbitmq-server missing);" \
        "run scripts/setup.sh or apt-get install rabbitmq-server" >&2
    exit 1
fi

for port in $KAVREN_BROKER_PORTS $KAVREN_BROKER_TLS_PORT $KAVREN_BROKER_DIST_PORT; do
    if kavren_port_answers "$port"; then
        echo "broker-start: something already answers on 127.0.0.1:$port;" \
            "a broker is running (stop it with scripts/broker-stop.sh and its state folder)" \
            "or another program holds the port. Not starting a second one." >&2
        exit 1
    fi
done

# The account: the one kept, or a new one with a generated password.
account_user=$(kavren_account_value BrokerUser)
account_password=$(kavren_account_value BrokerPassword)
new_account=no
if [ -z "$account_user" ] || [ -z "$account_password" ]; then
    account_user=${KAVREN_BROKER_USER:-kavren}
    if [[ ! $account_user =~ ^[A-Za-z0-9._-]+$ ]]; then
        echo "broker-start: KAVREN_BROKER_USER must be letters, digits, '.', '_' or '-'" >&2
        exit 1
    fi
    account_password=$(head -c 64 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 32)
    new_account=yes
    account_dir=$(dirname -- "$KAVREN_BROKER_ACCOUNT")
    if [ ! -d "$account_dir" ]; then
        echo "broker-start: no folder for the account file $KAVREN_BROKER_ACCOUNT" >&2
        exit 1
    fi
    why=$(kavren_folder_refusal "$(cd -P -- "$account_dir" && pwd)")
    if [ -n "$why" ]; then
        echo "broker-start: the account file's folder $account_dir will not do ($why)" >&2
        exit 1
    fi
fi
# A node without a database yet makes the account its first user instead
# of guest, so guest never exists; a database from before is mended once
# the node runs.
fresh=no
[ -d "$RABBITMQ_MNESIA_BASE/$KAVREN_BROKER_NODE" ] || fresh=yes

mkdir -p "$RABBITMQ_MNESIA_BASE" "$RABBITMQ_LOG_BASE"
"$here/broker-tls.sh" "$KAVREN_BROKER_TLS_DIR"
rm -f "$RABBITMQ_PID_FILE"
: >"$RABBITMQ_CONF_ENV_FILE"
echo '[].' >"$RABBITMQ_ENABLED_PLUGINS_FILE"
echo '[].' >"$RABBITMQ_ADVANCED_CONFIG_FILE"
{
    echo "# Written by scripts/broker-start.sh; rewritten at every start."
    n=1
    for port in $KAVREN_BROKER_PORTS; do
        echo "listeners.tcp.$n = 127.0.0.1:$port"
        n=$((n + 1))
    done
    # TLS: clients check the broker against the test authority; a client
    # that shows a certificate must have one from it too.
    echo "listeners.ssl.1 = 127.0.0.1:$KAVREN_BROKER_TLS_PORT"
    echo "ssl_options.cacertfile = $KAVREN_BROKER_TLS_DIR/ca.pem"
    echo "ssl_options.certfile = $KAVREN_BROKER_TLS_DIR/broker.pem"
    echo "ssl_options.keyfile = $KAVREN_BROKER_TLS_DIR/broker.key"
    echo "ssl_options.verify = verify_peer"
    echo "ssl_options.fail_if_no_peer_cert = false"
    echo "log.file.level = info"
    echo "log.console = false"
    if [ "$fresh" = yes ]; then
        echo "default_user = $account_user"
        echo "default_pass = $account_password"
    fi
} >"$RABBITMQ_CONFIG_FILE"
if [ ! -s "$HOME/.erlang.cookie" ]; then
    (umask 077 && head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' >"$HOME/.erlang.cookie")
fi
chmod 400 "$HOME/.erlang.cookie"

# Start in a session of its own so that the caller's terminal or job control
# never delivers signals to it; the node writes its pid file once it runs.
setsid "$KAVREN_BROKER_BIN/rabbitmq-server" </dev/null \
    >"$RABBITMQ_LOG_BASE/startup.log" 2>"$RABBITMQ_LOG_BASE/startup.err" &
echo $! >"$KAVREN_BROKER_DIR/wrapper.pid"

# The node writes its pid file early in boot; 'wait' then blocks until the
# broker application runs.
deadline=$((SECONDS + timeout_s))
while [ ! -s "$RABBITMQ_PID_FILE" ]; do
    if ! kill -0 "$(cat "$KAVREN_BROKER_DIR/wrapper.pid")" 2>/dev/null; then
        echo "broker-start: the broker exited during start-up; see $RABBITMQ_LOG_BASE" >&2
        tail -n 20 "$RABBITMQ_LOG_BASE/startup.log" "$RABBITMQ_LOG_BASE/startup.err" >&2 || true
        exit 1
    fi
    if [ $SECONDS -ge $deadline ]; then
        echo "broker-start: no pid file after ${timeout_s}s; see $RABBITMQ_LOG_BASE" >&2
        "$here/broker-stop.sh" "$KAVREN_BROKER_DIR" >/dev/null 2>&1 || true
        exit 1
    fi
    sleep 0.2
done
left=$((deadline - SECONDS))
[ $left -lt 5 ] && left=5
if ! kavren_rabbitmqctl -q wait --timeout "$left" "$RABBITMQ_PID_FILE" >"$RABBITMQ_LOG_BASE/wait.log" 2>&1; then
    echo "broker-start: the broker did not become ready; see $RABBITMQ_LOG_BASE" >&2
    tail -n 20 "$RABBITMQ_LOG_BASE/wait.log" >&2 || true
    "$here/broker-stop.sh" "$KAVREN_BROKER_DIR" >/dev/null 2>&1 || true
    exit 1
fi
for port in $KAVREN_BROKER_PORTS $KAVREN_BROKER_TLS_PORT; do
    if ! kavren_port_answers "$port"; then
        echo "broker-start: the broker runs but does not answer on 127.0.0.1:$port" >&2
        "$here/broker-stop.sh" "$KAVREN_BROKER_DIR" >/dev/null 2>&1 || true
        exit 1
    fi
done

# The conf file keeps no password beyond the first start.
if [ "$fresh" = yes ]; then
    sed -i '/^default_pass = /d' "$RABBITMQ_CONFIG_FILE"
fi
if [ "$new_account" = yes ] && [ "$fresh" = no ]; then
    # A database from before this account: guest goes, the account comes,
    # with its password hashed here (as the broker hashes it: SHA-256 over
    # a 4-byte salt and the password), so that it never shows on a
    # command line.
    salt=$(mktemp "$KAVREN_BROKER_DIR/.salt.XXXXXX")
    head -c 4 /dev/urandom >"$salt"
    hash=$({ cat "$salt" && { cat "$salt" && printf '%s' "$account_password"; } |
        openssl dgst -sha256 -binary; } | base64 -w0)
    rm -f "$salt"
    log=$RABBITMQ_LOG_BASE/account.log
    definitions=$(mktemp "$KAVREN_BROKER_DIR/.definitions.XXXXXX")
    printf '{"users":[{"name":"%s","password_hash":"%s",%s,"tags":[]}],%s}' "$account_user" \
        "$hash" '"hashing_algorithm":"rabbit_password_hashing_sha256"' \
        "\"permissions\":[{\"user\":\"$account_user\",\"vhost\":\"/\",\"configure\":\".*\",\"write\":\".*\",\"read\":\".*\"}]" \
        >"$definitions"
    kavren_rabbitmqctl -q import_definitions "$definitions" >"$log" 2>&1 || account_failed=yes
    rm -f "$definitions"
    if [ "${account_failed:-no}" = no ] && ! kavren_rabbitmqctl -q delete_user guest >>"$log" 2>&1 &&
        ! grep -q 'does not exist' "$log"; then
        account_failed=yes
    fi
    if [ "${account_failed:-no}" = yes ]; then
        echo "broker-start: cannot give the broker its account; see $log" >&2
        "$here/broker-stop.sh" "$KAVREN_BROKER_DIR" >/dev/null 2>&1 || true
        exit 1
    fi
fi
# The account file, written at every start: a file an earlier version left
# readable by the suite's group becomes the suite's account's alone.
if ! kavren_write_account_file "$account_user" "$account_password"; then
    if [ "$new_account" = yes ]; then
        "$here/broker-stop.sh" "$KAVREN_BROKER_DIR" >/dev/null 2>&1 || true
        exit 1
    fi
    echo "broker-start: WARNING - the account file $KAVREN_BROKER_ACCOUNT is left as it was" >&2
fi
echo "broker-start: broker $KAVREN_BROKER_NODE ready on 127.0.0.1 ports $KAVREN_BROKER_PORTS," \
    "TLS on $KAVREN_BROKER_TLS_PORT (state in $KAVREN_BROKER_DIR, account $account_user in" \
    "$KAVREN_BROKER_ACCOUNT)"
