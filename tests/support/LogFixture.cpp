#include "tests/support/LogFixture.h"

#include "common/DateStamp.h"

#include <algorithm>
#include <sstream>

namespace kv::test {

std::string LogFixture::logText() const {
    return readFile("c:\\xav\\log\\Test." + CDateStamp::GetInstance()->DateText() + ".txt");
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
