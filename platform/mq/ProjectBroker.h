#pragma once
// The project's own broker (scripts/broker-start.sh), as the tools that
// serve tests, the demo and administrators find it on its machine: its
// state folder, chosen as scripts/broker-env.sh chooses it, and the
// account its first start made there (it has no guest account).

#include <string>

namespace kv::mq {

// $KAVREN_BROKER_DIR, else a folder of the caller's own (never one under
// /tmp that another account could make first): /var/lib/kavren/broker for
// root, else $XDG_RUNTIME_DIR/kavren-broker, else
// $HOME/.local/state/kavren/broker.
std::string ProjectBrokerFolder();

// Where that broker keeps its account: $KAVREN_BROKER_ACCOUNT_FILE, else
// "account" in its state folder.
std::string ProjectBrokerAccountFile();

// For a tool about to connect to `host`: when the host is this machine's
// loopback, the settings name no broker account (BrokerUser,
// BrokerPassword, BrokerAccountFile and their variables are all unset)
// and the project's broker's account file is there, this process names
// that file in KAVREN_MQ_ACCOUNT_FILE. Anything set wins.
void UseProjectBrokerAccount(const std::string& host);

} // namespace kv::mq
