#pragma once
// The event log stand-in. A program registers an event source under its
// name with the texts of its message table; each reported event is the
// message text of its id with %1, %2 ... replaced by the insertion strings.
// Events go to syslog with the source as identity, or, where a test or a
// demo wants to read them back, to the file that $KAVREN_EVENTLOG names, or
// to a sink set in the process.

#include "platform/service/ServiceTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv::service {

// Event types.
inline constexpr std::uint16_t EVENTLOG_SUCCESS = 0;
inline constexpr std::uint16_t EVENTLOG_ERROR_TYPE = 1;
inline constexpr std::uint16_t EVENTLOG_WARNING_TYPE = 2;
inline constexpr std::uint16_t EVENTLOG_INFORMATION_TYPE = 4;

inline constexpr const char* kEventFileVariable = "KAVREN_EVENTLOG";

// Message texts by event id, as the program's message table holds them.
using MessageTable = std::map<std::uint32_t, std::string>;

struct EventRecord {
    std::string source;
    std::uint16_t type = EVENTLOG_INFORMATION_TYPE;
    std::uint16_t category = 0;
    std::uint32_t id = 0;
    std::vector<std::string> strings;
    // The expanded message without its closing line end.
    std::string text;
};

using EventSink = std::function<void(const EventRecord&)>;
// Sends this process's events to `sink`; an empty sink restores the
// default ($KAVREN_EVENTLOG, else syslog).
void SetEventSink(EventSink sink);

// Replaces %1 ... %99 by the insertion strings (a missing one stays as
// written) and "%%" by "%".
std::string ExpandMessage(std::string_view text, const std::vector<std::string>& strings);

class CEventSource {
public:
    CEventSource() = default;
    ~CEventSource() { Deregister(); }
    CEventSource(const CEventSource&) = delete;
    CEventSource& operator=(const CEventSource&) = delete;

    // `table` must outlive the registration.
    Status Register(std::string_view source, const MessageTable* table);
    void Deregister();
    bool IsRegistered() const { return !m_source.empty(); }

    Status Report(std::uint16_t type, std::uint16_t category, std::uint32_t id,
                  const std::vector<std::string>& strings) const;

private:
    std::string m_source;
    const MessageTable* m_table = nullptr;
};

// The events in a file written through $KAVREN_EVENTLOG, oldest first.
std::vector<EventRecord> ReadEventFile(const std::string& hostPath);

} // namespace kv::service
