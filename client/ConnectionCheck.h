#pragma once
// Proves that a queue manager answers before a run: the primary host, then
// the fail-over host, over the client channel "remote.access", in up to five
// passes. The connection carries no message; it is held until shut-down.
// While it is made, the run mutex KAVREN_ALREADY_RUNNING keeps a second
// client out.

#include "platform/mq/Channel.h"
#include "platform/mq/QueueManager.h"

#include <string>

class CConnectionCheck {
public:
    enum class Outcome { Connected, NotConnected };

    CConnectionCheck();

    // The configured hosts; a text shorter than five characters stands for
    // the built-in default server host.
    // When another client holds the run mutex the process ends at once.
    Outcome Run(const std::string& primaryHost, const std::string& secondaryHost);

    const std::string& connectionName() const { return m_connectionName; }
    // The queue manager tried last; its status decides after the check.
    kv::mq::CQueueManager& currentManager() { return m_current ? *m_current : m_primary; }
    bool IsConnected() const { return m_current && m_current->connectionStatus(); }
    void Disconnect();

    // The default server host: "localhost" unless the installation names
    // another (HKEY_LOCAL_MACHINE\SOFTWARE\Kavren, value DefaultServerHost).
    static std::string DefaultServerHost();

private:
    // What the broker settings make of the two hosts: an error line (log and
    // console) for a host off this machine without an account, or for an
    // account file that cannot be used, a warning line for one that is
    // reached without TLS on purpose. False when neither host can be tried.
    bool CheckBrokerAccess(const std::string& primary, const std::string& secondary);
    void NameConnection(const std::string& host);
    // Connects; a loopback port that a foreign account listens on is an
    // error line (log and console).
    bool ConnectTo(kv::mq::CQueueManager& manager);

    kv::mq::CQueueManager m_primary;
    kv::mq::CQueueManager m_failOver;
    kv::mq::CQueueManager* m_current = nullptr;
    kv::mq::CChannel m_channel;
    std::string m_connectionName;
    int m_port = 0;
};
