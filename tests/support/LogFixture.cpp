#include "tests/support/LogFixture.h"

#include "platform/fs/Files.h"

#include <algorithm>
#include <sstream>

namespace kv::test {

std::string LogFixture::logText() const {
    // Every day's file, oldest first: a test that runs over midnight has
    // its lines in two (the day's name sorts by date).
    std::vector<std::string> days;
    for (const kv::fs::DirName& e : kv::fs::ListNames("c:\\xav\\log", [](std::string_view name) {
             return name.starts_with("Test.") && name.ends_with(".txt");
         }))
        days.push_back(e.name);
    std::sort(days.begin(), days.end());
    std::string text;
    for (const std::string& day : days)
        text += readFile("c:\\xav\\log\\" + day);
    return text;
}

std::vector<std::string> LogFixture::logMessages() const {
    std::vector<std::string> out;
    std::istringstream in(logText());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // stamp "YYYY/MM/DD|HH:MM:SS|PPPPP|" is 26 characters, then tag and "|"
        auto bar = line.find('|', 26);
        out.push_back(bar == std::string::npos ? line : line.substr(bar + 1));
    }
    return out;
}

bool LogFixture::logHas(const std::string& message) const {
    auto m = logMessages();
    return std::find(m.begin(), m.end(), message) != m.end();
}

namespace {

// The text of a console line of the suite's own: its lead-in cut off.
std::string_view Bare(std::string_view line, std::string_view leadIn) {
    if (line.starts_with(leadIn))
        line.remove_prefix(leadIn.size());
    return line;
}

} // namespace

bool LogFixture::errorLogged(const std::string& consoleLine) const {
    const std::string line = "|ERROR |" + std::string(Bare(consoleLine, "ERROR - "));
    return logText().find(line + "\r\n") != std::string::npos;
}

bool LogFixture::warningLogged(const std::string& consoleLine) const {
    const std::string line = "|WARN  |" + std::string(Bare(consoleLine, "WARNING - "));
    return logText().find(line + "\r\n") != std::string::npos;
}

} // namespace kv::test
