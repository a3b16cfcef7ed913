#pragma once
// Schedule files (c:\xav\config\schedule.xml) for the tests of the starters.

#include <string>

namespace kv::test {

// A schedule in which every minute of every day is a run time.
inline std::string EveryMinuteSchedule() {
    std::string xml = "<?xml version=\"1.0\" ?>\r\n<Xav>\r\n<Scheduler>\r\n";
    for (int h = 0; h < 24; ++h)
        for (int m = 0; m < 60; ++m)
            xml += "<EveryDay hour=\"" + std::to_string(h) + "\" minute=\"" + std::to_string(m) +
                   "\" />\r\n";
    return xml + "</Scheduler>\r\n</Xav>\r\n";
}

} // namespace kv::test
