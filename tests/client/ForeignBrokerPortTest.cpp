// Where no broker listens on the ports 1505 to 1510 of this machine, any
// local account can: the client must not talk to it. In a network of its
// own (no broker there), "nobody" listens on every port the connection
// check may draw; the check gets no connection, hands the listener not a
// byte and says in its log whose the port is.

#include "client/ConnectionCheck.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LogFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A network namespace of this process's own with its loopback up; false
// when it cannot be made.
bool OwnNetwork() {
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// What the child saw.
struct Seen {
    int step = 0; // 0 done; 1 no network; 2 no listener
    bool connected = false;
    long sent = -1;
    uid_t owner = 0;
};

class ForeignBrokerPortTest : public kv::test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        for (const char* name :
             {"KAVREN_MQ_USER", "KAVREN_MQ_PASSWORD", "KAVREN_MQ_TLS", "KAVREN_MQ_CACERT",
              "KAVREN_MQ_ACCOUNT_FILE", "KAVREN_MQ_LOCAL_ACCOUNT", "KAVREN_MQ_TLS_PORT"})
            unsetenv(name);
    }
};

TEST_F(ForeignBrokerPortTest, TheConnectionCheckNamesTheAccountAndSendsItNothing) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        Seen seen;
        if (!OwnNetwork()) {
            seen.step = 1;
        } else {
            std::vector<kv::test::ForeignListener::Address> ports;
            for (unsigned port = 1505; port <= 1510; ++port)
                ports.push_back({"127.0.0.1", port});
            kv::test::ForeignListener listener(ports);
            seen.owner = listener.owner();
            if (!listener.ready()) {
                seen.step = 2;
            } else {
                // The console goes nowhere; the log is what is looked at.
                std::fflush(stdout);
                const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
                ::dup2(null, 1);
                CConnectionCheck check;
                seen.connected =
                    check.Run("127.0.0.1", "127.0.0.1") == CConnectionCheck::Outcome::Connected;
                std::fflush(stdout);
                seen.sent = listener.finish();
            }
        }
        [[maybe_unused]] const ssize_t n = ::write(pipe[1], &seen, sizeof seen);
        ::_exit(0);
    }
    ::close(pipe[1]);
    Seen seen;
    const ssize_t n = ::read(pipe[0], &seen, sizeof seen);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof seen));
    ASSERT_NE(seen.step, 1) << "cannot make a network of the test's own (needs root, as CI runs "
                               "the tests)";
    ASSERT_NE(seen.step, 2) << "cannot listen as \"nobody\" (needs root, as CI runs the tests)";
    EXPECT_FALSE(seen.connected);
    EXPECT_EQ(seen.sent, 0) << "the foreign listener was sent bytes";
    int errors = 0;
    for (const std::string& line : logMessages()) {
        const std::string start = "Broker port [";
        const std::string end = "] on [127.0.0.1] belongs to account [nobody] (uid " +
                                std::to_string(seen.owner) +
                                "), not to root, the suite's account or BrokerLocalAccount: "
                                "dropped before anything was sent";
        if (line.starts_with(start) && line.ends_with(end)) {
            const std::string port =
                line.substr(start.size(), line.size() - start.size() - end.size());
            EXPECT_TRUE(port >= "1505" && port <= "1510" && port.size() == 4) << line;
            ++errors;
        }
    }
    // Every try of the five passes, the primary and the fail-over host.
    EXPECT_EQ(errors, 10) << logText();
}

} // namespace
