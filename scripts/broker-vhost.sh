#!/usr/bin/env bash
# Adds or deletes a virtual host on the project's broker, for tests whose
# programs use fixed queue names: each such test gets a virtual host of its
# own, so no other test sees its messages.
#
#   scripts/broker-vhost.sh add NAME      (the broker's account gets full rights)
#   scripts/broker-vhost.sh delete NAME
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=broker-env.sh
. "$here/broker-env.sh"
# The control tool runs what it finds in the broker's folder.
kavren_use_broker_dir || exit 1

action=${1:-}
name=${2:-}
if [ -z "$name" ]; then
  echo "usage: broker-vhost.sh add|delete NAME" >&2
  exit 2
fi
case "$action" in
  add)
    kavren_rabbitmqctl -q add_vhost "$name"
    # The account the first start made; a broker from before it still
    # has guest.
    user=$(kavren_account_value BrokerUser)
    kavren_rabbitmqctl -q set_permissions -p "$name" "${user:-${KAVREN_MQ_USER:-guest}}" \
      '.*' '.*' '.*'
    ;;
  delete)
    kavren_rabbitmqctl -q delete_vhost "$name"
    ;;
  *)
    echo "usage: broker-vhost.sh add|delete NAME" >&2
    exit 2
    ;;
esac
