# Sourced by the broker scripts (and by anyone who wants to run rabbitmqctl
# against the project's broker): everything that makes our node its own,
# apart from a broker that the machine may run.
#
#   KAVREN_BROKER_DIR    state folder: data, logs, config, cookie, pid file
#                        (default /tmp/kavren-broker)
#   KAVREN_BROKER_NODE   Erlang node name (default kavren-broker@localhost)
#   KAVREN_BROKER_PORTS  the AMQP listeners (default 1505 to 1510, the ports
#                        a client draws from)
#   KAVREN_BROKER_DIST_PORT, KAVREN_BROKER_EPMD_PORT
#                        Erlang distribution and port-mapper ports (1511, 1512)
#   KAVREN_BROKER_TLS_PORT
#                        the AMQP listener with TLS (default 1515), with the
#                        test authority of $KAVREN_BROKER_DIR/tls

KAVREN_BROKER_DIR=${KAVREN_BROKER_DIR:-/tmp/kavren-broker}
KAVREN_BROKER_NODE=${KAVREN_BROKER_NODE:-kavren-broker@localhost}
KAVREN_BROKER_PORTS=${KAVREN_BROKER_PORTS:-"1505 1506 1507 1508 1509 1510"}
KAVREN_BROKER_DIST_PORT=${KAVREN_BROKER_DIST_PORT:-1511}
KAVREN_BROKER_EPMD_PORT=${KAVREN_BROKER_EPMD_PORT:-1512}
KAVREN_BROKER_TLS_PORT=${KAVREN_BROKER_TLS_PORT:-1515}
KAVREN_BROKER_TLS_DIR=$KAVREN_BROKER_DIR/tls
KAVREN_BROKER_BIN=${KAVREN_BROKER_BIN:-/usr/lib/rabbitmq/bin}

# The wrapper in /usr/sbin switches to the rabbitmq user when run as root and
# insists on /var/lib/rabbitmq; the scripts under the library folder run as
# whoever calls them, which is what an isolated node wants.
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

# kavren_port_answers PORT: true when something accepts on 127.0.0.1:PORT.
kavren_port_answers() {
    timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null
}

kavren_rabbitmqctl() {
    "$KAVREN_BROKER_BIN/rabbitmqctl" -n "$KAVREN_BROKER_NODE" "$@"
}
