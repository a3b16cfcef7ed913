#pragma once

#include "platform/mq/MqConstants.h"
#include "platform/mq/MqResult.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::mq {

// A client channel definition: the channel name, the transport and the
// connection name "host(port)". The default connection is the one that the
// MQSERVER environment variable describes as "channel/TCP/host(port)".
class CChannel {
public:
    static constexpr std::uint16_t kDefaultPort = 1414;

    CChannel() = default;

    void setChannelName(std::string_view name);
    const std::string& channelName() const { return m_channelName; }
    void setTransportType(MQLONG type) { m_transportType = type; }
    MQLONG transportType() const { return m_transportType; }
    void setConnectionName(std::string_view name);
    const std::string& connectionName() const { return m_connectionName; }

    // Splits the connection name into host and port; a name without a port
    // gets the queue manager's default port.
    MqResult endpoint(std::string& host, std::uint16_t& port) const;

    // Reads a definition in MQSERVER form, "channel/TCP/host(port)".
    static MqResult parse(std::string_view text, CChannel& channel);
    // The definition of the MQSERVER environment variable.
    static MqResult fromEnvironment(CChannel& channel);

private:
    std::string m_channelName;
    MQLONG m_transportType = MQXPT_TCP;
    std::string m_connectionName;
};

} // namespace kv::mq
