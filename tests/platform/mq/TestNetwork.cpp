#include "TestNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kv::test {

namespace {

std::atomic<unsigned> g_made{0};

constexpr const char* kPrefix = "kvtest";

// A test that crashed left its namespace (and its pair) behind: one whose
// process is gone is removed before a new one is made.
void RemoveLeftOvers() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kPrefix, 0) != 0)
            continue;
        const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            (void)!std::system(("ip netns delete " + name + " >/dev/null 2>&1").c_str());
    }
}

} // namespace

TestNetwork::TestNetwork() {
    if (::geteuid() != 0) {
        m_why = "a network namespace needs root";
        return;
    }
    // Names and a /30 of its own for each network that runs at one time:
    // the process id and a count set them apart.
    RemoveLeftOvers();
    const unsigned made = g_made++;
    const std::string tag = std::to_string(::getpid()) + "n" + std::to_string(made % 100);
    m_namespace = kPrefix + tag;
    const std::string nearLink = "kvt" + tag + "a";
    const std::string farLink = "kvt" + tag + "b";
    const unsigned subnet = (static_cast<unsigned>(::getpid()) * 8 + made) % 32768;
    const unsigned base = subnet * 4; // within 198.18.0.0/15
    const auto address = [base](unsigned host) {
        const unsigned n = base + host;
        return "198." + std::to_string(18 + (n >> 16)) + "." + std::to_string((n >> 8) & 0xff) +
               "." + std::to_string(n & 0xff);
    };
    m_near = address(1);
    m_far = address(2);
    const std::string inside = "ip netns exec " + m_namespace + " ";
    m_ready = run("ip netns add " + m_namespace) &&
              run("ip link add " + nearLink + " type veth peer name " + farLink) &&
              run("ip link set " + farLink + " netns " + m_namespace) &&
              run("ip addr add " + m_near + "/30 dev " + nearLink) &&
              run("ip link set " + nearLink + " up") &&
              run(inside + "ip addr add " + m_far + "/30 dev " + farLink) &&
              run(inside + "ip link set " + farLink + " up") && run(inside + "ip link set lo up");
    if (!m_ready && m_namespace.size() != 0)
        run("ip link delete " + nearLink);
}

TestNetwork::~TestNetwork() {
    // The pair goes with the namespace that holds one end of it.
    if (!m_namespace.empty())
        run("ip netns delete " + m_namespace);
}

bool TestNetwork::run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) == 0)
        return true;
    if (m_why.empty())
        m_why = "failed: " + command;
    return false;
}

int TestNetwork::listenFar(unsigned& port) const {
    if (!m_ready)
        return -1;
    int listening = -1;
    // A socket belongs to the namespace it was made in; only this short
    // thread enters the test's namespace.
    std::thread inside([&] {
        const int ns = ::open(("/run/netns/" + m_namespace).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0)
            return;
        if (::setns(ns, CLONE_NEWNET) == 0) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, m_far.c_str(), &a.sin_addr);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                ::listen(fd, 16) == 0) {
                socklen_t length = sizeof a;
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
                port = ntohs(a.sin_port);
                listening = fd;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        ::close(ns);
    });
    inside.join();
    return listening;
}

} // namespace kv::test
