// The socket at which members of the suite's group ask the suite's account
// for work: who may connect and be heard is what the kernel says of the
// asking process, the socket is never reachable with other rights than its
// own, and messages arrive as they were sent.

#include "platform/service/RequestSocket.h"

#include "tests/support/OtherAccount.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using kv::service::CRequestConnection;
using kv::service::CRequestListener;
using kv::service::Peer;
using Accepted = CRequestListener::Accepted;
using Received = CRequestConnection::Received;

class RequestSocketTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        m_path = kv::service::RequestSocketPath("test");
    }

    // Accepts one asker while `ask` runs on a thread of its own; `answer`
    // (when given) serves an asker that was let in before the thread ends.
    Accepted AcceptWhile(CRequestListener& listener, const std::function<void()>& ask,
                         CRequestConnection& connection, Peer& peer,
                         const std::function<void(CRequestConnection&)>& answer = {}) {
        std::thread asker(ask);
        Accepted accepted = Accepted::TimedOut;
        for (int i = 0; i < 50 && accepted == Accepted::TimedOut; ++i)
            accepted = listener.Accept(connection, peer, 200);
        if (accepted == Accepted::Connection && answer)
            answer(connection);
        asker.join();
        return accepted;
    }

    std::string m_path;
};

TEST_F(RequestSocketTest, MessagesArriveAsTheyWereSent) {
    CRequestListener listener;
    ASSERT_TRUE(listener.Listen(m_path)) << m_path;
    const std::vector<std::string> texts = {
        "", "plain words", "two\nlines", "a back\\slash", "cr\r\nlf", "trailing\\", "\\n as text",
    };
    CRequestConnection asker, answerer;
    Peer peer;
    ASSERT_EQ(AcceptWhile(
                  listener, [&] { ASSERT_TRUE(asker.Connect(m_path, ::geteuid(), 2000)); },
                  answerer, peer),
              Accepted::Connection);
    EXPECT_EQ(peer.uid, ::geteuid());
    EXPECT_EQ(peer.pid, ::getpid());
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(asker.Send("WORD", text));
        std::string word, got;
        ASSERT_EQ(answerer.Receive(word, got, 2000), Received::Message);
        EXPECT_EQ(word, "WORD");
        EXPECT_EQ(got, text);
    }
    std::string word, got;
    EXPECT_EQ(answerer.Receive(word, got, 50), Received::TimedOut);
    asker.Close();
    EXPECT_EQ(answerer.Receive(word, got, 2000), Received::Closed);
}

TEST_F(RequestSocketTest, TheSocketIsTheGroupsAndOneListenerHoldsIt) {
    kv::test::TestSuiteGroup group;
    {
        CRequestListener listener;
        ASSERT_TRUE(listener.Listen(m_path));
        struct stat st {};
        ASSERT_EQ(::lstat(m_path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        if (::geteuid() == 0)
            EXPECT_EQ(st.st_gid, kv::test::kTestSuiteGroup);
        // Nothing is left under the name it was made at.
        for (const auto& entry : std::filesystem::directory_iterator(scratch() + "/run"))
            EXPECT_EQ(entry.path().string(), m_path);

        CRequestListener second;
        const kv::service::RequestStatus taken = second.Listen(m_path);
        EXPECT_EQ(taken.error, EADDRINUSE) << taken.text;
        // The first one still answers.
        CRequestConnection asker;
        EXPECT_TRUE(asker.Connect(m_path, ::geteuid(), 2000)) << "the second listener took it";
    }
    EXPECT_FALSE(std::filesystem::exists(m_path)) << "the listener removes its socket";
}

TEST_F(RequestSocketTest, ALeftoverSocketIsReplaced) {
    // A socket file nobody listens at, as a killed listener leaves it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, m_path.c_str());
        std::filesystem::create_directories(std::filesystem::path(m_path).parent_path());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    CRequestListener listener;
    EXPECT_TRUE(listener.Listen(m_path));
    CRequestConnection asker;
    EXPECT_TRUE(asker.Connect(m_path, ::geteuid(), 2000));
}

TEST_F(RequestSocketTest, SystemdsSocketIsTakenAndItsVariablesGo) {
    // The socket a socket unit would make, handed to a child as descriptor
    // 3 with LISTEN_PID and LISTEN_FDS, as systemd does.
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, m_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fd, 3);
        ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
        ::setenv("LISTEN_FDS", "1", 1);
        CRequestListener listener;
        if (!listener.Listen(m_path) || !listener.HandedOver())
            ::_exit(1);
        if (std::getenv("LISTEN_PID") || std::getenv("LISTEN_FDS"))
            ::_exit(2);
        CRequestConnection connection;
        Peer peer;
        ::_exit(listener.Accept(connection, peer, 5000) == Accepted::Connection &&
                        connection.Send("HELLO")
                    ? 0
                    : 3);
    }
    ::close(fd);
    CRequestConnection asker;
    ASSERT_TRUE(asker.Connect(m_path, ::geteuid(), 2000));
    std::string word, text;
    EXPECT_EQ(asker.Receive(word, text, 5000), Received::Message);
    EXPECT_EQ(word, "HELLO");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RequestSocketTest, WhoMayAsk) {
    kv::test::TestSuiteGroup group;
    const gid_t suite = kv::test::kTestSuiteGroup;
    const uid_t self = ::geteuid();
    const uid_t other = self == 0 ? 65534 : self + 1;
    const struct {
        const char* name;
        Peer peer;
        bool may;
    } cases[] = {
        {"root", {1, 0, 0, {}}, true},
        {"this account", {1, self, 4242, {}}, true},
        {"the group as its own", {1, other, suite, {}}, true},
        {"the group among others", {1, other, 100, {27, suite, 1000}}, true},
        {"another account", {1, other, 100, {27, 1000}}, false},
        {"another account, no groups", {1, other, other, {}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRequestListener::MayAsk(c.peer), c.may) << c.name;
}

// The kernel's word on the asking process decides, not the socket's mode:
// with the socket opened to every account, one outside the group is still
// not heard, and a member is.
TEST_F(RequestSocketTest, OnlyMembersOfTheGroupAreHeard) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    kv::test::TestSuiteGroup group;
    kv::test::OtherAccount::OpenPathTo(scratch() + "/run");
    CRequestListener listener;
    ASSERT_TRUE(listener.Listen(m_path));
    ASSERT_EQ(::chmod(m_path.c_str(), 0666), 0);

    for (const bool member : {false, true}) {
        SCOPED_TRACE(member ? "a member" : "outside the group");
        CRequestConnection connection;
        Peer peer;
        int heard = -1;
        const Accepted accepted = AcceptWhile(
            listener,
            [&] {
                heard = kv::test::OtherAccount::Run(
                    [&] {
                        CRequestConnection asker;
                        if (!asker.Connect(m_path, 0, 2000))
                            return 10;
                        // Not heard: the listener closes the connection,
                        // maybe before the request has gone out.
                        std::string word, text;
                        return asker.Send("RUN") &&
                                       asker.Receive(word, text, 10000) == Received::Message
                                   ? 0
                                   : 20;
                    },
                    member ? std::optional<gid_t>(kv::test::kTestSuiteGroup) : std::nullopt);
            },
            connection, peer,
            [](CRequestConnection& c) {
                std::string word, text;
                c.Receive(word, text, 5000);
                c.Send("DONE");
            });
        EXPECT_EQ(accepted, member ? Accepted::Connection : Accepted::Refused);
        EXPECT_EQ(heard, member ? 0 : 20);
        EXPECT_NE(peer.uid, ::geteuid());
    }
}

// An asker hears only the suite's account (or root's systemd): a socket at
// the name that another account listens at is left without a word.
TEST_F(RequestSocketTest, AnotherAccountsListenerIsNotAsked) {
    KV_SKIP_WITHOUT_OTHER_ACCOUNT();
    kv::test::OtherAccount::OpenPathTo(scratch() + "/run");
    std::filesystem::create_directories(scratch() + "/run");
    ::chmod((scratch() + "/run").c_str(), 0777);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::thread other([&] {
        kv::test::OtherAccount::Run([&] {
            CRequestListener listener;
            if (!listener.Listen(m_path))
                return 1;
            ::chmod(m_path.c_str(), 0666);
            (void)!::write(ready[1], "x", 1);
            CRequestConnection connection;
            Peer peer;
            listener.Accept(connection, peer, 5000);
            std::string word, text;
            connection.Receive(word, text, 2000);
            return 0;
        });
    });
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    CRequestConnection asker;
    const kv::service::RequestStatus status = asker.Connect(m_path, ::geteuid(), 2000);
    EXPECT_EQ(status.error, EPERM) << status.text;
    EXPECT_FALSE(asker.Send("RUN"));
    other.join();
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace
