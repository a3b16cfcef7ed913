#!/usr/bin/env bash
# Makes a certificate authority for tests and the demo, and with it the
# certificate of the project's broker (names localhost and 127.0.0.1) and a
# client certificate, in a folder. Files already there are kept, so a broker
# restarted with the same folder keeps its authority. For tests only: a real
# laboratory broker has a certificate from the laboratory's own authority.
#
#   scripts/broker-tls.sh folder
#     ca.pem                 the authority's certificate (what clients trust)
#     broker.pem broker.key  the broker's certificate and key
#     client.pem client.key  a client certificate, for brokers that ask
set -euo pipefail

dir=${1:?usage: broker-tls.sh folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=broker-env.sh
. "$here/broker-env.sh"
# The broker trusts what it finds here: a folder that another account owns
# or can change is refused.
[ -e "$dir" ] || mkdir -p -m 755 -- "$dir"
dir=$(cd -P -- "$dir" && pwd)
why=$(kavren_folder_refusal "$dir")
if [ -n "$why" ]; then
    echo "broker-tls: refusing the folder $1: $why" >&2
    exit 1
fi
cd "$dir"
if [ -s ca.pem ] && [ -s broker.pem ] && [ -s broker.key ] && [ -s client.pem ] && [ -s client.key ]; then
    exit 0
fi
umask 077
quiet() { "$@" >/dev/null 2>&1 || { echo "broker-tls: failed: $*" >&2; "$@" >&2 || true; exit 1; }; }

quiet openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -keyout ca.key -out ca.pem -subj "/CN=Kavren test authority $(date +%s%N)" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

# $1 name, $2 subject, $3 extensions
issue() {
    quiet openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$1.key" -out "$1.csr" -subj "$2"
    printf '%s\n' "$3" >"$1.ext"
    quiet openssl x509 -req -sha256 -days 3650 -in "$1.csr" -CA ca.pem -CAkey ca.key \
        -CAcreateserial -out "$1.pem" -extfile "$1.ext"
    rm -f "$1.csr" "$1.ext"
}
issue broker "/CN=localhost" \
    "subjectAltName=DNS:localhost,IP:127.0.0.1
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth"
issue client "/CN=kavren-client" \
    "basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=clientAuth"
# The certificates are public; the keys stay with the folder's owner.
chmod 644 ca.pem broker.pem client.pem
