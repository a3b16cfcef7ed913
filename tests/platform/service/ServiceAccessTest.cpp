// What another account of the machine can do to a running service: ask for
// its status, nothing more. It cannot hold up the administrator's controls
// through the service's channel, hold the service's lock, or read what the
// service's program prints; and that print-out is kept across starts
// without growing for ever.

#include "ServiceFixture.h"

#include "platform/service/Channel.h"
#include "platform/service/ServiceManager.h"
#include "tests/support/OtherAccount.h"
#include "tests/support/ScopedVariable.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kv::service;
using kv::test::OtherAccount;

namespace {

constexpr const char* kProgram = "c:\\xav\\bin\\KvTestService.exe";

using kv::test::ScopedVariable;

// The descriptor limit that a system service gets by default, for what
// this process starts while it lives.
class ServiceFileLimit {
public:
    ServiceFileLimit() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lower = m_saved;
        lower.rlim_cur = std::min<rlim_t>(1024, m_saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~ServiceFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    ServiceFileLimit(const ServiceFileLimit&) = delete;
    ServiceFileLimit& operator=(const ServiceFileLimit&) = delete;

private:
    rlimit m_saved{};
};

int ConnectNonBlocking(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// True when the peer closed the connection (or broke it).
bool ClosedByPeer(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// Another account's flood: it opens connections to the channel and sends
// nothing, keeping about `kHeld` of them open and replacing those that
// the supervisor closes, until released through `release` (or its own
// bounds of time and attempts). It writes a byte to `ready` once it holds
// `kHeld` (or no more are taken). 0 when it made at least a thousand.
int Flood(const std::string& channel, int ready, int release) {
    constexpr std::size_t kHeld = 1500;
    constexpr int kMostAttempts = 20000;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::vector<int> held;
    int attempts = 0, made = 0;
    auto attempt = [&] {
        ++attempts;
        const int fd = ConnectNonBlocking(channel);
        if (fd >= 0) {
            held.push_back(fd);
            ++made;
        }
    };
    // The first ones as fast as the supervisor takes them (when it stops
    // taking them, the flood has done what it can).
    const auto filled = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (held.size() < kHeld && attempts < kMostAttempts &&
           std::chrono::steady_clock::now() < filled) {
        const std::size_t before = held.size();
        attempt();
        if (held.size() == before)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(ready, &byte, 1);
    while (!Readable(release, 20) && attempts < kMostAttempts &&
           std::chrono::steady_clock::now() < end) {
        std::erase_if(held, [](int fd) {
            if (!ClosedByPeer(fd))
                return false;
            ::close(fd);
            return true;
        });
        while (held.size() < kHeld && attempts < kMostAttempts) {
            const std::size_t before = held.size();
            attempt();
            if (held.size() == before)
                break; // the listen queue is full for now
        }
    }
    for (int fd : held)
        ::close(fd);
    return made >= 1000 ? 0 : 1;
}

class ServiceAccessTest : public kv::test::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        InstallProgram(kv::test::BuildDir() + "/tests/programs/KvTestService", kProgram);
        ASSERT_TRUE(m_manager.Open().ok());
    }

    CServiceHandle Create(const std::string& name, const std::string& image = kProgram) {
        return CreateService(m_manager, name, image);
    }

    std::string File(const std::string& name, const std::string& extension) const {
        return ServicesFolder() + "/" + name + "." + extension;
    }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static mode_t Mode(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    CServiceManager m_manager;
};

TEST_F(ServiceAccessTest, AnotherAccountMayOnlyAskForTheStatus) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    const std::string name = "KvGuarded";
    // What an earlier version left open to every account is closed at the
    // next start.
    ASSERT_EQ(::mkdir(ServicesFolder().c_str(), 0755), 0);
    for (const char* extension : {"lock", "out"}) {
        std::ofstream(File(name, extension)) << "left by an earlier version\n";
        ASSERT_EQ(::chmod(File(name, extension).c_str(), 0644), 0);
    }

    CServiceHandle service = Create(name);
    ASSERT_TRUE(service.Start().ok());
    ASSERT_TRUE(WaitForState(name, SERVICE_RUNNING));
    EXPECT_EQ(Mode(ServicesFolder()), 0711u);
    EXPECT_EQ(Mode(File(name, "lock")), 0600u);
    EXPECT_EQ(Mode(File(name, "out")), 0640u);
    EXPECT_EQ(Mode(File(name, "sock")), 0666u);
    kv::test::OtherAccount::OpenPathTo(ServicesFolder());

    const std::string lock = File(name, "lock");
    const std::string out = File(name, "out");
    const std::string folder = ServicesFolder();
    const struct Case {
        const char* what;
        std::function<int()> body; // 0: as it should be
    } cases[] = {
        {"asks for the status",
         [&] {
             long error = -1;
             ServiceStatus status;
             const auto answer = detail::Ask(name, "QUERY", 5000, error, status);
             return answer == detail::Answer::Given && error == 0 &&
                            status.currentState == SERVICE_RUNNING
                        ? 0
                        : 1;
         }},
        {"sends a control",
         [&] {
             long error = -1;
             ServiceStatus status;
             const auto answer = detail::Ask(name, "CONTROL 150", 5000, error, status);
             return answer == detail::Answer::Given && error == ERROR_ACCESS_DENIED ? 0 : 1;
         }},
        {"takes the service's lock",
         [&] {
             const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
             if (fd < 0)
                 return errno == EACCES ? 0 : 2;
             const bool held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
             ::close(fd);
             return held ? 1 : 3;
         }},
        {"reads the program's print-out",
         [&] {
             const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
             if (fd >= 0)
                 ::close(fd);
             return fd < 0 && errno == EACCES ? 0 : 1;
         }},
        {"lists the services folder",
         [&] {
             DIR* dir = ::opendir(folder.c_str());
             if (dir)
                 ::closedir(dir);
             return dir == nullptr && errno == EACCES ? 0 : 1;
         }},
        {"keeps a connection open without a request",
         [&] {
             const int fd = ConnectNonBlocking(File(name, "sock"));
             if (fd < 0)
                 return 2;
             // Dropped within seconds; 20 only bounds the wait.
             const bool dropped = Readable(fd, 20000) && ClosedByPeer(fd);
             ::close(fd);
             return dropped ? 0 : 1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OtherAccount::Run(c.body), 0);
    }
    // None of it disturbed the service.
    ServiceStatus status;
    ASSERT_TRUE(service.Control(150, status).ok());
    EXPECT_EQ(status.currentState, SERVICE_RUNNING);
}

TEST_F(ServiceAccessTest, AFloodOfIdleConnectionsDoesNotHoldUpTheAdministrator) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    const std::string name = "KvFlooded";
    CServiceHandle service = Create(name);
    {
        ServiceFileLimit limit;
        ASSERT_TRUE(service.Start().ok());
    }
    ASSERT_TRUE(WaitForState(name, SERVICE_RUNNING));
    kv::test::OtherAccount::OpenPathTo(ServicesFolder());

    int ready[2], release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const std::string channel = File(name, "sock");
    auto flood = std::async(std::launch::async, [&] {
        return OtherAccount::Run([&] { return Flood(channel, ready[1], release[0]); });
    });
    ASSERT_TRUE(Readable(ready[0], 60000)) << "the flood did not begin";

    // The administrator's controls, while it goes on.
    struct Answers {
        long control = -1, stop = -1;
        ServiceStatus afterStop;
    };
    auto controls = std::async(std::launch::async, [&] {
        Answers answers;
        ServiceStatus status;
        answers.control = service.Control(150, status).code;
        answers.stop = service.Control(SERVICE_CONTROL_STOP, answers.afterStop).code;
        return answers;
    });
    // A generous bound: the controls time out by themselves well before.
    const bool answered = controls.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const char byte = 1;
    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    EXPECT_EQ(flood.get(), 0) << "the other account could not flood the channel";
    const Answers answers = controls.get();
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);

    EXPECT_TRUE(answered) << "the controls hung";
    EXPECT_EQ(answers.control, ERROR_SUCCESS);
    EXPECT_EQ(answers.stop, ERROR_SUCCESS);
    EXPECT_EQ(answers.afterStop.currentState, SERVICE_STOP_PENDING);
    EXPECT_TRUE(WaitForState(name, SERVICE_STOPPED));
}

TEST_F(ServiceAccessTest, PrintOutIsKeptAcrossStartsWithinItsBound) {
    constexpr std::uint64_t kLimit = 4096;
    ScopedVariable limit("KAVREN_SERVICE_OUTPUT_LIMIT", std::to_string(kLimit));
    const std::string name = "KvChatty";
    CServiceHandle service = Create(name, "\"" + std::string(kProgram) + "\" chatty 1500");
    const std::string out = File(name, "out");
    const std::string older = File(name, "out.1");
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE(run);
        ScopedVariable mark("KV_TEST_MARK", "run-" + std::to_string(run));
        ASSERT_TRUE(service.Start().ok());
        ASSERT_TRUE(WaitForState(name, SERVICE_RUNNING));
        // Whatever has been moved aside, this run's text and the one before
        // are there, and the file is within its bound.
        const std::string thisRun = "started run-" + std::to_string(run) + "\n";
        const std::string lastRun = "started run-" + std::to_string(run - 1) + "\n";
        std::string all;
        std::uint64_t size = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            all = Read(older) + Read(out);
            size = Read(out).size();
        } while ((size > kLimit || all.find(thisRun) == std::string::npos ||
                  (run > 1 && all.find(lastRun) == std::string::npos)) &&
                 std::chrono::steady_clock::now() < end);
        EXPECT_LE(size, kLimit);
        EXPECT_NE(all.find(thisRun), std::string::npos);
        if (run > 1) {
            EXPECT_NE(all.find(lastRun), std::string::npos) << "the last run's text is gone";
        }
        EXPECT_EQ(Mode(out), 0640u);

        ServiceStatus status;
        ASSERT_TRUE(service.Control(SERVICE_CONTROL_STOP, status).ok());
        ASSERT_TRUE(WaitForState(name, SERVICE_STOPPED));
    }
    // The runs together were more than the bound: some went aside.
    EXPECT_EQ(Mode(older), 0640u);
}

// A program that keeps printing while it runs (the scheduler's passes, the
// clients it runs) is cut while it runs too: the file in the runtime folder,
// memory under systemd, stays within its bound however long the service
// runs, the oldest text goes and the newest stays.
TEST_F(ServiceAccessTest, PrintOutOfARunningProgramKeepsItsNewestPartWithinItsBound) {
    constexpr std::uint64_t kLimit = 4096;
    constexpr int kLines = 8000; // about 20 times the bound, over two seconds
    ScopedVariable limit("KAVREN_SERVICE_OUTPUT_LIMIT", std::to_string(kLimit));
    const std::string name = "KvBabbler";
    CServiceHandle service =
        Create(name, "\"" + std::string(kProgram) + "\" babble " + std::to_string(kLines));
    const std::string out = File(name, "out");
    const std::string older = File(name, "out.1");
    ASSERT_TRUE(service.Start().ok());
    // Done, and the last cut after it made.
    std::string kept;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kept = Read(older) + Read(out);
    } while ((kept.find("done\n") == std::string::npos || Read(out).size() > kLimit) &&
             std::chrono::steady_clock::now() < end);
    EXPECT_LE(Read(out).size(), kLimit);
    EXPECT_NE(kept.find("line " + std::to_string(kLines) + "\ndone\n"), std::string::npos)
        << "the newest lines are gone";
    EXPECT_EQ(kept.find("line 1\n"), std::string::npos) << "the oldest lines are still kept";
    EXPECT_LT(kept.size(), static_cast<std::size_t>(kLines) * 9 / 2);
    ServiceStatus status;
    ASSERT_TRUE(service.Control(SERVICE_CONTROL_STOP, status).ok());
    ASSERT_TRUE(WaitForState(name, SERVICE_STOPPED));
}

} // namespace
