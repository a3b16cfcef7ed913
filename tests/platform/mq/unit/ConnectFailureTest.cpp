/*
 * Checks how CQueueManager and CQueue report failure when no queue manager can be reached. The
 * cases are a closed loopback port, a peer that accepts TCP but never speaks, no connection name
 * at all, and queue calls made without a connection. SilentServer supplies the loopback ports, and
 * channelTo builds the TCP channel that points a queue manager at one of them. Each test checks
 * the completion and reason codes in the MqResult, and after a failed connect it also checks that
 * the manager reports itself unconnected.
 */
#include "platform/mq/Queue.h"
#include "platform/mq/QueueManager.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kv::mq;
using namespace std::chrono_literals;

namespace {

// A listening loopback socket; with accept() never called and a backlog
// it still completes TCP handshakes, so a client sees a server that never
// speaks.
class SilentServer {
public:
    SilentServer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port stays 0 in the value-initialised address, so the kernel picks a free port;
        // getsockname below reads back which one it chose.
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_fd, 8);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    // Closes only while shut() has not already done so, so the descriptor is never closed twice.
    ~SilentServer() {
        if (m_fd >= 0)
            close(m_fd);
    }
    void shut() {
        close(m_fd);
        m_fd = -1;
    }
    unsigned port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned m_port = 0;
};

CChannel channelTo(unsigned port) {
    CChannel c;
    c.setChannelName("remote.access");
    c.setTransportType(MQXPT_TCP);
    c.setConnectionName("127.0.0.1(" + std::to_string(port) + ")");
    return c;
}

// The port came from a real bind, so once shut() has run nothing listens there and the connect is
// refused instead of waiting for a time-out.
TEST(ConnectFailure, NobodyListeningIsHostNotAvailable) {
    SilentServer server;
    const unsigned port = server.port();
    server.shut(); // the port is now closed
    CQueueManager qm;
    qm.setChannelReference(channelTo(port));
    const MqResult r = qm.connect();
    EXPECT_EQ(r.completion, MQCC_FAILED);
    EXPECT_EQ(r.reason, MQRC_HOST_NOT_AVAILABLE) << r.text;
    EXPECT_EQ(qm.reasonCode(), MQRC_HOST_NOT_AVAILABLE);
    EXPECT_FALSE(qm.connectionStatus());
}

TEST(ConnectFailure, ServerThatNeverAnswersFailsWithinTheTimeOut) {
    SilentServer server;
    CQueueManager qm;
    qm.setChannelReference(channelTo(server.port()));
    // The silent peer completes the TCP handshake, so only this 300 ms time-out can end the wait
    // for a reply.
    qm.setTimeout(300ms);
    const MqResult r = qm.connect();
    EXPECT_EQ(r.completion, MQCC_FAILED) << "a silent peer must not count as a queue manager";
    EXPECT_NE(r.reason, MQRC_NONE);
    EXPECT_FALSE(qm.connectionStatus());
}

TEST(ConnectFailure, WithoutMqServerOrChannelTheNameIsMissing) {
    const char* saved = std::getenv("MQSERVER");
    // The value is copied before unsetenv, because the pointer getenv returned need not stay valid
    // once the environment changes. The EXPECT does not return early, so the restore below runs
    // even when the check fails.
    const std::string keep = saved ? saved : "";
    unsetenv("MQSERVER");
    CQueueManager qm;
    EXPECT_EQ(qm.connect().reason, MQRC_Q_MGR_NAME_ERROR);
    if (saved)
        setenv("MQSERVER", keep.c_str(), 1);
}

TEST(ConnectFailure, QueueCallsWithoutConnectionFailCleanly) {
    CQueueManager qm;
    EXPECT_EQ(qm.defineQueue("q").reason, MQRC_HCONN_ERROR);
    CQueue q("q");
    EXPECT_EQ(q.open().reason, MQRC_HCONN_ERROR) << "no queue manager at all";
    q.setConnectionReference(qm);
    CMessage m;
    m.setData("x", 1);
    EXPECT_EQ(q.put(m).reason, MQRC_HCONN_ERROR);
    EXPECT_EQ(q.get(m).reason, MQRC_HCONN_ERROR);
    // Starts at -1 so that the check below shows currentDepth writes 0 on failure rather than
    // leaving the value untouched.
    long depth = -1;
    EXPECT_EQ(q.currentDepth(depth).reason, MQRC_HCONN_ERROR);
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(q.completionCode(), MQCC_FAILED);
}

} // namespace
