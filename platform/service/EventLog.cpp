/*
 * Reports events under a registered source name and delivers each one as an EventRecord.
 * CEventSource::Report looks the id up in the optional message table and expands %n insertions. It
 * then hands the record to the first available sink: the function set by SetEventSink, else the
 * file named by kEventFileVariable, else syslog. g_sinkLock guards the sink and serialises
 * delivery within the process. ReadEventFile reads the file form back.
 */
#include "platform/service/EventLog.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <syslog.h>
#include <unistd.h>

namespace kv::service {

namespace {

std::mutex g_sinkLock;
EventSink g_sink;

// Any type other than error, warning and information becomes LOG_NOTICE.
int Priority(std::uint16_t type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
        return LOG_WARNING;
    case EVENTLOG_INFORMATION_TYPE:
        return LOG_INFO;
    default:
        return LOG_NOTICE;
    }
}

// One line whatever the message holds.
std::string OneLine(std::string text) {
    // Trailing CR and LF are dropped and inner ones become spaces, so "a\r\nb\n" gives "a  b".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

void ToFile(const char* path, const EventRecord& record) {
    // One write of the whole line to a file opened for appending: lines of
    // several processes never mix.
    std::ostringstream line;
    // The fields are source|type|id|text, the layout ReadEventFile splits. Category and insertion
    // strings are not written.
    line << record.source << '|' << record.type << '|' << record.id << '|' << record.text << '\n';
    const std::string text = line.str();
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void ToSyslog(const EventRecord& record) {
    // Syslog is reopened for each record so each line carries its own source as ident. g_sinkLock,
    // held by the caller, keeps this static string from changing during another thread's call.
    static std::string ident; // openlog keeps the pointer
    ident = record.source;
    ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(Priority(record.type), "%s", record.text.c_str());
    ::closelog();
}

} // namespace

void SetEventSink(EventSink sink) {
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
}

std::string ExpandMessage(std::string_view text, const std::vector<std::string>& strings) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' that is the last character is copied as is.
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        if (text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        unsigned number = 0;
        // At most two digits are read. With strings {"a", "b"}, "%1 of %2" gives "a of b", and
        // "%3" and "%0" stay literal. "%123" reads 12, which is out of range, so the '%' stays and
        // "123" follows as text.
        while (j < text.size() && j < i + 3 && text[j] >= '0' && text[j] <= '9')
            number = number * 10 + static_cast<unsigned>(text[j++] - '0');
        if (j == i + 1 || number == 0 || number > strings.size()) {
            out += text[i];
            continue;
        }
        out += strings[number - 1];
        i = j - 1;
    }
    return out;
}

Status CEventSource::Register(std::string_view source, const MessageTable* table) {
    if (source.empty())
        return Status::Error(ERROR_INVALID_PARAMETER, "no event source");
    m_source = std::string(source);
    m_table = table;
    return Status::Success();
}

void CEventSource::Deregister() {
    m_source.clear();
    m_table = nullptr;
}

Status CEventSource::Report(std::uint16_t type, std::uint16_t category, std::uint32_t id,
                            const std::vector<std::string>& strings) const {
    if (!IsRegistered())
        return Status::Error(ERROR_INVALID_HANDLE);
    EventRecord record{m_source, type, category, id, strings, {}};
    // Without a table the iterator is default-built but never compared, since the test below
    // checks m_table first.
    const auto found = m_table ? m_table->find(id) : MessageTable::const_iterator();
    if (m_table && found != m_table->end()) {
        record.text = OneLine(ExpandMessage(found->second, strings));
    } else {
        // What the original platform's viewer shows for an unknown id.
        record.text = "The description for Event ID " + std::to_string(id) + " from source " +
                      m_source + " cannot be found.";
        for (const auto& s : strings)
            record.text += " " + s;
    }
    {
        std::lock_guard lock(g_sinkLock);
        // A set sink takes every record, and the file and syslog are skipped.
        if (g_sink) {
            g_sink(record);
            return Status::Success();
        }
        if (const char* file = std::getenv(kEventFileVariable); file && *file) {
            ToFile(file, record);
            return Status::Success();
        }
        ToSyslog(record);
    }
    // Success is returned whatever a sink did with the record.
    return Status::Success();
}

std::vector<EventRecord> ReadEventFile(const std::string& hostPath) {
    std::vector<EventRecord> records;
    std::ifstream in(hostPath);
    std::string line;
    while (std::getline(in, line)) {
        EventRecord record;
        std::istringstream fields(line);
        std::string type, id;
        // Lines with fewer than three '|' separators are skipped. The text is the rest of the
        // line, so a '|' inside it survives.
        if (!std::getline(fields, record.source, '|') || !std::getline(fields, type, '|') ||
            !std::getline(fields, id, '|'))
            continue;
        std::getline(fields, record.text);
        // strtoul yields 0 for a non-numeric field. Category and insertion strings are not read
        // back, since the file does not hold them.
        record.type = static_cast<std::uint16_t>(std::strtoul(type.c_str(), nullptr, 10));
        record.id = static_cast<std::uint32_t>(std::strtoul(id.c_str(), nullptr, 10));
        records.push_back(record);
    }
    return records;
}

} // namespace kv::service
