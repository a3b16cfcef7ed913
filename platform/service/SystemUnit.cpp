/*
 * Finds out whether systemd starts a service here, and builds the unit name and the console hint
 * that sends an administrator to systemctl. EnabledUnit scans each .wants and .requires folder of
 * the unit folder for a link named after UnitOf(name), and UseSystemctl turns the found unit into
 * that hint.
 */
#include "platform/service/SystemUnit.h"

#include <cstdlib>
#include <filesystem>
#include <strings.h>

namespace kv::service {

namespace {

constexpr const char* kUnitFolder = "/etc/systemd/system";

bool EndsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

std::string UnitOf(std::string_view name) {
    return "kavren-service@" + std::string(name) + ".service";
}

std::string EnabledUnit(std::string_view name) {
    namespace fs = std::filesystem;
    const char* folder = std::getenv("KAVREN_SYSTEMD_UNITS");
    // An unset or empty variable both fall back to the default folder.
    const fs::path units = folder && *folder ? folder : kUnitFolder;
    const std::string wanted = UnitOf(name);
    std::error_code ec;
    // A missing or unreadable folder sets ec and yields no entries, so the answer is empty rather
    // than an error.
    for (const auto& group : fs::directory_iterator(units, ec)) {
        const std::string groupName = group.path().filename().string();
        if (!EndsWith(groupName, ".wants") && !EndsWith(groupName, ".requires"))
            continue;
        std::error_code inner;
        for (const auto& entry : fs::directory_iterator(group.path(), inner)) {
            const std::string entryName = entry.path().filename().string();
            if (strcasecmp(entryName.c_str(), wanted.c_str()) == 0)
                return entryName;
        }
    }
    return {};
}

std::string UseSystemctl(std::string_view name, std::string_view unit, std::string_view command) {
    return std::string(name) + " is started by systemd here (" + std::string(unit) +
           " is enabled): systemctl " + std::string(command) + " " + std::string(unit);
}

} // namespace kv::service
