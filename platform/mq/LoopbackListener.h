#pragma once
// Who listens behind a connection to this machine's loopback. A broker on
// loopback is only the machine's while the account that listens on its
// port is: where the broker is down, or a port was never taken, any local
// account can listen there and be handed the broker login, the results
// and the laboratory's commands, and answer with commands of its own. So
// a connection chosen as loopback is kept only when the listening socket
// belongs to
//   - root,
//   - the suite's account (the owner of the install root c:\xav),
//   - the account that BrokerLocalAccount names (a name or a number), for
//     a broker that runs under an account of its own ("rabbitmq"),
//   - this process's own account: what listens as it could read the
//     process anyway.
// The owner comes from the kernel's socket table (/proc/net/tcp and tcp6):
// the listening socket that the kernel hands a connection to the peer's
// address and port. As in the kernel, one bound to that very address
// comes before one bound to every address (0.0.0.0, ::); an IPv6 socket
// bound to "::" may take IPv4 connections too (the table does not say
// whether it was made IPv6-only), and an IPv4-mapped address is the IPv4
// one. Where several could take it, every one must be acceptable.

#include "platform/mq/MqResult.h"

#include <cstdint>
#include <string>

namespace kv::mq {

// Checks the listener behind the connected socket. Success, or
// MQRC_SECURITY_ERROR with a text that names the port, the address and
// the owner; the caller then drops the connection without a word.
MqResult CheckLoopbackListener(int socket, const std::string& localAccount);

// The same before any connection is made, for a connection whose first
// bytes go out with the connect (a TLS handshake): the host's addresses as
// a connect tries them, the first one something listens on decides. An
// address off this machine is refused (MQRC_HOST_NOT_AVAILABLE); where
// nothing listens the connect itself fails.
MqResult CheckLoopbackListener(const std::string& host, std::uint16_t port,
                               const std::string& localAccount);

} // namespace kv::mq
