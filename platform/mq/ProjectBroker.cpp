/*
 * Finds the project broker's state folder and account file, each from an explicit environment
 * variable first and then from the process's effective account. UseProjectBrokerAccount uses the
 * account file to set KAVREN_MQ_ACCOUNT_FILE, but only for a loopback host whose broker settings
 * name no account.
 */
#include "platform/mq/ProjectBroker.h"

#include "platform/mq/BrokerSettings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kv::mq {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one are treated alike, so an empty override falls through to
    // the next choice.
    return value != nullptr ? value : "";
}

} // namespace

std::string ProjectBrokerFolder() {
    if (std::string set = Environment("KAVREN_BROKER_DIR"); !set.empty())
        return set;
    if (::geteuid() == 0)
        return "/var/lib/kavren/broker";
    // XDG_RUNTIME_DIR is used only when it is an absolute path.
    if (const std::string runtime = Environment("XDG_RUNTIME_DIR"); runtime.starts_with("/"))
        return runtime + "/kavren-broker";
    std::string home = Environment("HOME");
    if (home.empty())
        if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr)
            home = pw->pw_dir;
    return home + "/.local/state/kavren/broker";
}

std::string ProjectBrokerAccountFile() {
    if (std::string set = Environment("KAVREN_BROKER_ACCOUNT_FILE"); !set.empty())
        return set;
    return ProjectBrokerFolder() + "/account";
}

void UseProjectBrokerAccount(const std::string& host) {
    if (!IsLoopbackHost(host))
        return;
    const BrokerSettings settings = ReadBrokerSettings();
    // Any of user, password or account file being set leaves the environment untouched.
    if (!settings.user.empty() || !settings.password.empty() || !settings.accountFile.empty())
        return;
    const std::string file = ProjectBrokerAccountFile();
    // Exported only when this process can read the file.
    if (::access(file.c_str(), R_OK) == 0)
        ::setenv("KAVREN_MQ_ACCOUNT_FILE", file.c_str(), 1);
}

} // namespace kv::mq
