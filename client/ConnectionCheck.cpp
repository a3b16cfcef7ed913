/*
 * Connects the run to a queue manager. It checks that a broker account exists for the primary and
 * the secondary host, draws a port, and claims a named mutex that keeps a second client from
 * running alongside. It then tries the primary manager and the failover manager in turn, for up to
 * five passes. The connection name, the channel and the manager tried last are kept in members, so
 * Disconnect closes the manager that Run tried last.
 */
#include "client/ConnectionCheck.h"

#include "common/ProgramLog.h"
#include "common/RandomPort.h"
#include "common/SuiteSettings.h"

#include "platform/mq/BrokerSettings.h"
#include "platform/sync/NamedMutex.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Passes of Run's connect loop; each pass tries the primary host and then the failover host.
constexpr int kPasses = 5;

void Console(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "(not set)";
}

} // namespace

CConnectionCheck::CConnectionCheck() = default;

std::string CConnectionCheck::DefaultServerHost() {
    return SuiteSetting("DefaultServerHost", "localhost");
}

// True when at least one host has a usable broker account. Each unusable host gets its own error
// line, and a host set to clear text on purpose still counts as usable, with a warning.
bool CConnectionCheck::CheckBrokerAccess(const std::string& primary, const std::string& secondary) {
    CProgramLog& log = ProgramLog();
    bool usable = false;
    // The same host twice says the same once.
    const std::vector<std::string> hosts = secondary == primary
                                               ? std::vector<std::string>{primary}
                                               : std::vector<std::string>{primary, secondary};
    for (const std::string& host : hosts) {
        const kv::mq::BrokerAccess access = kv::mq::BrokerAccessFor(host);
        if (!access.usable.ok()) {
            ReportError(access.accountMissing ? "No broker account for [" + host +
                                                    "]: set BrokerUser and BrokerPassword under "
                                                    "HKLM\\SOFTWARE\\Kavren - not connecting"
                                              : access.usable.text);
            continue;
        }
        usable = true;
        if (access.clearOnPurpose)
            log.WriteWarning("TLS to the broker [" + host +
                             "] is turned off: the broker login and the results cross the "
                             "network in clear");
    }
    return usable;
}

void CConnectionCheck::NameConnection(const std::string& host) {
    char name[128]; // the channel's connection name holds 127 characters at most
    // Builds "host(port)", for example "broker1(1507)"; snprintf cuts a longer text short instead
    // of overflowing the buffer.
    std::snprintf(name, sizeof name, "%s(%d)", host.c_str(), m_port);
    m_connectionName = name;
}

bool CConnectionCheck::ConnectTo(kv::mq::CQueueManager& manager) {
    m_channel.setConnectionName(m_connectionName);
    manager.setChannelReference(m_channel);
    const kv::mq::MqResult r = manager.connect();
    // Set whether or not the connect succeeded, so Disconnect always goes to the manager tried
    // last.
    m_current = &manager;
    // A port on this machine that an account other than the broker's
    // listens on: the connection was dropped unspoken, and the log says
    // whose it is.
    if (r.reason == kv::mq::MQRC_SECURITY_ERROR) {
        ReportError(r.text);
    }
    // The answer is the manager's connection status, not the result of the connect call.
    return manager.connectionStatus();
}

CConnectionCheck::Outcome CConnectionCheck::Run(const std::string& primaryHost,
                                                const std::string& secondaryHost) {
    CProgramLog& log = ProgramLog();
    m_connectionName.clear();
    log.WriteVinfo("Creating Primary MQM object");

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    m_port = RandomPort(1505, 1510);
    log.WriteInfo("Port [%d]", m_port);

    std::string primary = primaryHost;
    std::string secondary = secondaryHost;
    // A host name shorter than five characters counts as none: both "" and "mq1" fall back to the
    // default host.
    if (primary.size() < 5) {
        log.WriteInfo("No primary host specified - Set default MQ server");
        primary = DefaultServerHost();
    }
    if (secondary.size() < 5) {
        log.WriteInfo("No secondary host specified - Set default MQ server");
        secondary = DefaultServerHost();
    }
    log.WriteVinfo("Host P [%s]", primary);
    log.WriteInfo("Host S [%s]", secondary);
    log.WriteInfo("Setup Channel parameters");
    m_channel.setChannelName("remote.access");
    m_channel.setTransportType(kv::mq::MQXPT_TCP);

    // Checked before the mutex, so a missing account is reported even when another client holds
    // the run.
    const bool usable = CheckBrokerAccess(primary, secondary);

    log.WriteVinfo("Set MQ Server bind options");
    m_primary.setConnectOptions(kv::mq::MQCNO_STANDARD_BINDING);
    log.WriteVinfo("Attempt MQ Server connect");
    Console("Attempting to connect to host");

    kv::sync::CNamedMutex running;
    bool existed = false;
    // Created and owned by this process. When the name already existed, another client is running,
    // so this one exits with code 0 without connecting.
    if (running.Create("KAVREN_ALREADY_RUNNING", true, &existed).ok() && existed) {
        log.WriteVinfo("Already running, aborting.");
        std::fflush(stdout);
        ::_exit(0); // at once: the other client owns the run
    }

    Outcome outcome = Outcome::NotConnected;
    // Without an account for either host nothing is tried: no pass could
    // connect, and the error said so already.
    for (int attempt = 1; usable && attempt <= kPasses; ++attempt) {
        NameConnection(primary);
        Console("Connecting to " + m_connectionName);
        log.WriteVinfo("setting connection name to [%s]", m_connectionName);
        log.WriteVinfo("Attempt connect to [%s]", m_connectionName);
        if (ConnectTo(m_primary)) {
            log.WriteInfo("Connected to Primary server");
            outcome = Outcome::Connected;
            break;
        }
        log.WriteInfo("Connection attempt failed.");
        Console("Couldn't connect with reason " + std::to_string(m_primary.reasonCode()));

        // The failover try draws a new port. The next pass's primary try uses that port too,
        // because this is the only line inside the loop that draws one.
        m_port = RandomPort(1505, 1510);
        NameConnection(secondary);
        const bool failOver = ConnectTo(m_failOver);
        log.WriteVinfo("Attempt connect to [%s]", m_connectionName);
        if (failOver) {
            log.WriteInfo("Connected to FailOver server");
            outcome = Outcome::Connected;
            break;
        }
        log.WriteInfo("Connection attempt failed.");
        // A one-second pause between passes, so five failed passes take at least five seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        Console("Attempt " + std::to_string(attempt) + " of 5 to connect to Host failed!");
    }
    // The environment is printed only when connecting was tried and every pass failed; a run with
    // no usable account ends quietly.
    if (usable && outcome != Outcome::Connected) {
        Console("All attempts failed miserably, Giving up!");
        Console("Debug info: ");
        Console("PATH is: " + Environment("PATH"));
        Console("MQSERVER is: " + Environment("MQSERVER"));
    }
    // The mutex is held only while Run connects; releasing it lets a later client pass the check
    // above.
    running.Release();
    running.Close();
    return outcome;
}

void CConnectionCheck::Disconnect() {
    if (m_current)
        m_current->disconnect();
}
