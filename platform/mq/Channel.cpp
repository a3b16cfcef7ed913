/*
 * Reads client channel definitions in MQSERVER form and splits a connection name into host and
 * port. parse checks the transport, fills a scratch CChannel and calls endpoint on it, then
 * commits. So a text whose host or port cannot be used never reaches the caller's channel.
 * fromEnvironment feeds the MQSERVER variable to parse.
 */
#include "platform/mq/Channel.h"

#include <charconv>
#include <cstdlib>
#include <strings.h>

namespace kv::mq {

namespace {

// Only spaces and tabs are trimmed, not other whitespace.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

} // namespace

void CChannel::setChannelName(std::string_view name) {
    // Longer names are cut silently to the limit, not rejected.
    m_channelName.assign(name.substr(0, MQ_CHANNEL_NAME_LENGTH));
}

void CChannel::setConnectionName(std::string_view name) {
    m_connectionName.assign(name.substr(0, MQ_CONN_NAME_LENGTH));
}

MqResult CChannel::endpoint(std::string& host, std::uint16_t& port) const {
    if (m_transportType != MQXPT_TCP)
        return MqResult::failed(MQRC_HOST_NOT_AVAILABLE, "only TCP transport is supported");
    std::string_view name = trim(m_connectionName);
    // Only the first of a comma-separated list of addresses is used.
    name = trim(name.substr(0, name.find(',')));
    port = kDefaultPort;
    if (const auto open = name.find('('); open != std::string_view::npos) {
        const auto close = name.find(')', open);
        // Text after ")" fails the name, as in "h(1414)x". A missing ")" fails it too.
        if (close == std::string_view::npos || trim(name.substr(close + 1)).size() != 0)
            return MqResult::failed(MQRC_HOST_NOT_AVAILABLE,
                                    "bad connection name '" + m_connectionName + "'");
        const std::string_view digits = trim(name.substr(open + 1, close - open - 1));
        unsigned value = 0;
        // After trimming, "host( 5672 )" gives 5672. A sign, a non-digit or a value outside
        // 1..65535 fails.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc{} || end != digits.data() + digits.size() || value == 0 ||
            value > 65535)
            return MqResult::failed(MQRC_HOST_NOT_AVAILABLE,
                                    "bad port in connection name '" + m_connectionName + "'");
        port = static_cast<std::uint16_t>(value);
        // The host is whatever precedes "(", trimmed. "(1414)" alone therefore fails as having no
        // host.
        name = trim(name.substr(0, open));
    }
    if (name.empty())
        return MqResult::failed(MQRC_HOST_NOT_AVAILABLE, "no host in connection name");
    host.assign(name);
    return MqResult::success();
}

MqResult CChannel::parse(std::string_view text, CChannel& channel) {
    const auto first = text.find('/');
    // Two slashes are required. The channel is the text before the first, the transport lies
    // between them, and everything after the second, further slashes included, is the connection
    // name.
    const auto second = first == std::string_view::npos ? first : text.find('/', first + 1);
    if (second == std::string_view::npos)
        return MqResult::failed(MQRC_Q_MGR_NAME_ERROR, "MQSERVER '" + std::string(text) +
                                                           "' is not channel/TCP/host(port)");
    const std::string transport(trim(text.substr(first + 1, second - first - 1)));
    if (strcasecmp(transport.c_str(), "TCP") != 0)
        return MqResult::failed(MQRC_HOST_NOT_AVAILABLE,
                                "MQSERVER transport '" + transport + "' is not TCP");
    CChannel parsed;
    parsed.setChannelName(trim(text.substr(0, first)));
    parsed.setTransportType(MQXPT_TCP);
    parsed.setConnectionName(trim(text.substr(second + 1)));
    std::string host;
    std::uint16_t port = 0;
    if (MqResult r = parsed.endpoint(host, port); !r.ok())
        return r;
    channel = std::move(parsed);
    return MqResult::success();
}

MqResult CChannel::fromEnvironment(CChannel& channel) {
    const char* value = std::getenv("MQSERVER");
    // An empty MQSERVER is treated the same as an unset one.
    if (value == nullptr || *value == '\0')
        return MqResult::failed(MQRC_Q_MGR_NAME_ERROR,
                                "MQSERVER is not set and no channel was given");
    return parse(value, channel);
}

} // namespace kv::mq
