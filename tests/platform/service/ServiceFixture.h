#pragma once
// A scratch drive tree in which services can be installed and started: the
// supervisors are the built KvService, events go to a file of the test, and
// the time-outs are short. Whatever a test started is killed in TearDown.

#include "tests/support/TempDriveTree.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/Files.h"
#include "platform/service/EventLog.h"
#include "platform/service/ServiceManager.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

inline std::string BuildDir() {
    if (const char* build = std::getenv("KAVREN_BUILD_DIR"); build && *build)
        return build;
    return KAVREN_BUILD_DIR;
}

// The service environment of a scratch tree; for fixtures that have their
// tree from elsewhere. Prepare after the tree exists, Cleanup before it goes.
class ServiceEnvironment {
public:
    static constexpr int kTimeoutMs = 3000;

    void Prepare(const ScratchTree& tree) {
        m_scratch = tree.scratch();
        ::setenv("KAVREN_SERVICE_HOST", (BuildDir() + "/bin/KvService").c_str(), 1);
        ::setenv("KAVREN_SERVICE_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
        // A program that dies comes back soon.
        ::setenv("KAVREN_SERVICE_RESTART_DELAY_MS", "200", 1);
        m_events = m_scratch + "/events.txt";
        ::setenv(kv::service::kEventFileVariable, m_events.c_str(), 1);
    }

    void Cleanup() {
        KillSupervisors();
        ::unsetenv(kv::service::kEventFileVariable);
        ::unsetenv("KAVREN_SERVICE_RESTART_DELAY_MS");
        ::unsetenv("KAVREN_SERVICE_RESTARTS");
    }

    // Copies a built program into the drive tree under a suite name.
    static void InstallProgram(const std::string& built, const std::string& suitePath) {
        kv::fs::CreateDirectories(kv::fs::ParentOf(suitePath));
        const std::string target = kv::fs::HostPath(suitePath);
        std::filesystem::copy_file(built, target,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(target, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }

    std::string ServicesFolder() const { return m_scratch + "/run/services"; }

    // Installs a service with all access for the test.
    static kv::service::CServiceHandle
    CreateService(kv::service::CServiceManager& manager, const std::string& name,
                  const std::string& image,
                  std::uint32_t start = kv::service::SERVICE_DEMAND_START) {
        kv::service::ServiceConfig config;
        config.name = name;
        config.imagePath = image;
        config.startType = start;
        kv::service::CServiceHandle service;
        EXPECT_TRUE(manager.CreateService(config, kv::service::SERVICE_ALL_ACCESS, service).ok());
        return service;
    }

    std::vector<kv::service::EventRecord> Events() const {
        return kv::service::ReadEventFile(m_events);
    }

    // Waits (up to `seconds`) until the condition holds; its last answer.
    static bool WaitFor(const std::function<bool()>& condition, int seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return condition();
    }

    // Waits (up to 20 s) until the service is in `state`.
    static bool WaitForState(const std::string& name, std::uint32_t state) {
        using namespace kv::service;
        CServiceManager manager;
        CServiceHandle service;
        if (!manager.Open().ok() || !manager.OpenService(name, SERVICE_QUERY_STATUS, service).ok())
            return false;
        return WaitForState(service, state);
    }
    // The same through a handle the test holds: a service marked for
    // deletion can no longer be opened once it has stopped, but the handle
    // still answers.
    static bool WaitForState(const kv::service::CServiceHandle& service, std::uint32_t state) {
        using namespace kv::service;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            ServiceStatus status;
            if (service.QueryStatus(status).ok() && status.currentState == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Ends every supervisor of this tree (their programs end with them) and
    // waits until they are gone.
    void KillSupervisors() {
        namespace fs = std::filesystem;
        std::error_code ec;
        std::vector<pid_t> pids;
        for (const auto& entry : fs::directory_iterator(ServicesFolder(), ec)) {
            if (entry.path().extension() != ".pid")
                continue;
            pid_t pid = 0;
            std::ifstream(entry.path()) >> pid;
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                pids.push_back(pid);
            }
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (pid_t pid : pids)
            while (Alive(pid) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The programs get their end signal from the kernel when their
        // supervisor goes; give them the moment to go.
        if (!pids.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // A process that has ended but not been reaped yet counts as gone.
    static bool Alive(pid_t pid) {
        if (::kill(pid, 0) != 0)
            return false;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    }

private:
    std::string m_scratch;
    std::string m_events;
};

class ServiceFixture : public TempDriveTree, public ServiceEnvironment {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        Prepare(*this);
    }
    void TearDown() override {
        Cleanup();
        TempDriveTree::TearDown();
    }
};

} // namespace kv::test
