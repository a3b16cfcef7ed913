# Sourced by the broker scripts (and by anyone who wants to run rabbitmqctl
# against the project's broker): everything that makes our node its own,
# apart from a broker that the machine may run.
#
#   KAVREN_BROKER_DIR    state folder: data, logs, config, cookie, pid file.
#                        Default: a folder of the caller's own, never one
#                        under /tmp that another account could make first:
#                        /var/lib/kavren/broker for root, else
#                        $XDG_RUNTIME_DIR/kavren-broker, else
#                        $HOME/.local/state/kavren/broker. A folder that is
#                        not the caller's, or that other accounts can change,
#                        is refused (kavren_use_broker_dir).
#   KAVREN_BROKER_NODE   Erlang node name (default kavren-broker@localhost)
#   KAVREN_BROKER_PORTS  the AMQP listeners (default 1505 to 1510, the ports
#                        a client draws from)
#   KAVREN_BROKER_DIST_PORT, KAVREN_BROKER_EPMD_PORT
#                        Erlang distribution and port-mapper ports (1511, 1512)
#   KAVREN_BROKER_TLS_PORT
#                        the AMQP listener with TLS (default 1515), with the
#                        test authority of $KAVREN_BROKER_DIR/tls
#   KAVREN_BROKER_ACCOUNT_FILE
#                        where the broker's account is kept (default
#                        $KAVREN_BROKER_DIR/account): lines BrokerUser= and
#                        BrokerPassword=, which the suite reads through its
#                        setting BrokerAccountFile (KAVREN_MQ_ACCOUNT_FILE).
#                        The broker has no guest account: the first start
#                        makes this one (KAVREN_BROKER_USER, default kavren)
#                        with a generated password. Its folder must be the
#                        caller's and closed to other accounts.
#   KAVREN_ACCOUNT       the suite's own account (default kavren): where it
#                        exists, the account file is its alone (0600).

# The Erlang tools run what they find in the folder ($HOME/.erlang, the
# config files) and trust its cookie: whoever can write there, or made it
# first, runs code as whoever uses it. kvqueue's list chooses the same
# default and makes the same checks.
kavren_default_broker_dir() {
    if [ "$(id -u)" -eq 0 ]; then
        echo /var/lib/kavren/broker
    elif [ "${XDG_RUNTIME_DIR:-}" != "" ] && [ "${XDG_RUNTIME_DIR#/}" != "$XDG_RUNTIME_DIR" ]; then
        echo "$XDG_RUNTIME_DIR/kavren-broker"
    else
        local home=${HOME:-}
        [ -n "$home" ] || home=$(getent passwd "$(id -u)" | cut -d: -f6)
        echo "$home/.local/state/kavren/broker"
    fi
}

# kavren_folder_refusal FOLDER: prints why FOLDER (an absolute path without
# links) may not hold the broker's files, or nothing. It must be the
# caller's and writable by nobody else, and every folder above it must be
# root's or the caller's and not open to every account to change (unless
# sticky, as /tmp is: there nobody else can rename it).
kavren_folder_refusal() {
    local dir=$1 me owner mode
    me=$(id -u)
    read -r owner mode < <(stat -c '%u %a' -- "$dir") || {
        echo "cannot examine $dir"
        return
    }
    mode=$((8#$mode))
    if [ "$owner" != "$me" ]; then
        echo "it belongs to another account (uid $owner)"
        return
    fi
    if (((mode & 8#022) != 0)); then
        echo "other accounts can write to it (mode $(printf '%o' "$mode"))"
        return
    fi
    while [ "$dir" != / ]; do
        dir=$(dirname -- "$dir")
        read -r owner mode < <(stat -c '%u %a' -- "$dir") || {
            echo "cannot examine $dir"
            return
        }
        mode=$((8#$mode))
        if { [ "$owner" != 0 ] && [ "$owner" != "$me" ]; } ||
            { (((mode & 8#002) != 0)) && (((mode & 8#1000) == 0)); }; then
            echo "$dir, above it, can be changed by other accounts"
            return
        fi
    done
}

# kavren_use_broker_dir [create|optional]: makes $KAVREN_BROKER_DIR absolute
# (links resolved), checks it and sets everything that derives from it.
# Missing: with "create" it is made (mode 0700), with "optional" the result
# is 2 without a word, else a message and 1. Refused: a message and 1.
kavren_use_broker_dir() {
    local dir=$KAVREN_BROKER_DIR why tool=${0##*/}
    if [ ! -e "$dir" ] && [ ! -L "$dir" ]; then
        case "${1:-}" in
        create)
            if ! mkdir -p -- "$(dirname -- "$dir")" || ! mkdir -m 700 -- "$dir"; then
                echo "$tool: cannot make the broker folder $dir" >&2
                return 1
            fi
            ;;
        optional) return 2 ;;
        *)
            echo "$tool: the broker folder $dir does not exist" \
                "(start the broker with scripts/broker-start.sh)" >&2
            return 1
            ;;
        esac
    fi
    if ! dir=$(cd -P -- "$dir" 2>/dev/null && pwd); then
        echo "$tool: the broker folder $KAVREN_BROKER_DIR is not a folder" >&2
        return 1
    fi
    why=$(kavren_folder_refusal "$dir")
    if [ -n "$why" ]; then
        echo "$tool: refusing the broker folder $KAVREN_BROKER_DIR: $why" >&2
        return 1
    fi
    KAVREN_BROKER_DIR=$dir
    kavren_broker_settings
}

KAVREN_BROKER_DIR=${KAVREN_BROKER_DIR:-$(kavren_default_broker_dir)}
KAVREN_BROKER_NODE=${KAVREN_BROKER_NODE:-kavren-broker@localhost}
KAVREN_BROKER_PORTS=${KAVREN_BROKER_PORTS:-"1505 1506 1507 1508 1509 1510"}
KAVREN_BROKER_DIST_PORT=${KAVREN_BROKER_DIST_PORT:-1511}
KAVREN_BROKER_EPMD_PORT=${KAVREN_BROKER_EPMD_PORT:-1512}
KAVREN_BROKER_TLS_PORT=${KAVREN_BROKER_TLS_PORT:-1515}
KAVREN_BROKER_BIN=${KAVREN_BROKER_BIN:-/usr/lib/rabbitmq/bin}

# The wrapper in /usr/sbin switches to the rabbitmq user when run as root and
# insists on /var/lib/rabbitmq; the scripts under the library folder run as
# whoever calls them, which is what an isolated node wants.
kavren_broker_settings() {
    KAVREN_BROKER_TLS_DIR=$KAVREN_BROKER_DIR/tls
    KAVREN_BROKER_ACCOUNT=${KAVREN_BROKER_ACCOUNT_FILE:-$KAVREN_BROKER_DIR/account}
    export RABBITMQ_NODENAME=$KAVREN_BROKER_NODE
    export RABBITMQ_BASE=$KAVREN_BROKER_DIR
    export RABBITMQ_MNESIA_BASE=$KAVREN_BROKER_DIR/mnesia
    export RABBITMQ_LOG_BASE=$KAVREN_BROKER_DIR/log
    export RABBITMQ_CONFIG_FILE=$KAVREN_BROKER_DIR/rabbitmq.conf
    export RABBITMQ_ADVANCED_CONFIG_FILE=$KAVREN_BROKER_DIR/advanced.config
    export RABBITMQ_CONF_ENV_FILE=$KAVREN_BROKER_DIR/rabbitmq-env.conf
    export RABBITMQ_ENABLED_PLUGINS_FILE=$KAVREN_BROKER_DIR/enabled_plugins
    export RABBITMQ_PID_FILE=$KAVREN_BROKER_DIR/broker.pid
    export RABBITMQ_DIST_PORT=$KAVREN_BROKER_DIST_PORT
    export ERL_EPMD_ADDRESS=127.0.0.1
    # The distribution listeners of the node and of the control tool bind to
    # loopback too, not to every interface.
    export RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
    export RABBITMQ_CTL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
    export ERL_EPMD_PORT=$KAVREN_BROKER_EPMD_PORT
    # The Erlang cookie lives in $HOME: a private home keeps it private.
    export HOME=$KAVREN_BROKER_DIR
}
kavren_broker_settings

# kavren_port_answers PORT: true when something accepts on 127.0.0.1:PORT.
kavren_port_answers() {
    timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null
}

# kavren_account_value NAME: the value of the line NAME= of the broker's
# account file (BrokerUser or BrokerPassword); empty when there is none.
kavren_account_value() {
    [ -r "$KAVREN_BROKER_ACCOUNT" ] || return 0
    sed -n "s/^$1=//p" "$KAVREN_BROKER_ACCOUNT" | head -n 1
}

kavren_rabbitmqctl() {
    "$KAVREN_BROKER_BIN/rabbitmqctl" -n "$KAVREN_BROKER_NODE" "$@"
}

# kavren_write_account_file USER PASSWORD: keeps the broker's account in
# $KAVREN_BROKER_ACCOUNT, written whole under a temporary name and renamed
# (a link at its name is replaced, never followed), in a folder of the
# caller's that no other account can change (root writes nothing in a
# folder another account could swap names in). Where the suite's own
# account exists (KAVREN_ACCOUNT, default kavren) the file is that
# account's alone, 0600: the suite runs as it, and the members of the
# suite's group read no secret. Without one (a developer's machine, the
# tests' trees) it is 0640 for the suite's group (KAVREN_GROUP, default
# kavren) where that group exists, else 0600, as before.
kavren_write_account_file() {
    local user=$1 password=$2 dir why tmp account=${KAVREN_ACCOUNT:-kavren}
    local group=${KAVREN_GROUP:-kavren} tool=${0##*/}
    dir=$(dirname -- "$KAVREN_BROKER_ACCOUNT")
    if ! dir=$(cd -P -- "$dir" 2>/dev/null && pwd); then
        echo "$tool: no folder for the account file $KAVREN_BROKER_ACCOUNT" >&2
        return 1
    fi
    why=$(kavren_folder_refusal "$dir")
    if [ -n "$why" ]; then
        echo "$tool: not writing the account file $KAVREN_BROKER_ACCOUNT: its folder $dir" \
            "will not do ($why)" >&2
        return 1
    fi
    tmp=$(mktemp "$dir/.account.XXXXXX") || return 1
    if ! printf 'BrokerUser=%s\nBrokerPassword=%s\n' "$user" "$password" >"$tmp"; then
        rm -f -- "$tmp"
        return 1
    fi
    if getent passwd "$account" >/dev/null; then
        if [ "$(id -u)" -eq 0 ]; then
            chown -- "$account:" "$tmp" || {
                rm -f -- "$tmp"
                return 1
            }
        elif [ "$(id -un)" != "$account" ]; then
            echo "$tool: WARNING - the account file $KAVREN_BROKER_ACCOUNT stays yours (0600):" \
                "only root gives it to the suite's account $account" >&2
        fi
        chmod 0600 "$tmp"
    elif getent group "$group" >/dev/null && chgrp -- "$group" "$tmp"; then
        chmod 0640 "$tmp"
    fi
    mv -f -- "$tmp" "$KAVREN_BROKER_ACCOUNT"
}
