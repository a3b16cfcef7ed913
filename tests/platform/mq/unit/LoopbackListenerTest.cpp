// A broker on loopback is the machine's only while the right account
// listens on its port: another local account that listens there (the
// broker is down, or never took the port) must not be handed a byte, not
// even the protocol header or a Close; root's, the suite's and
// BrokerLocalAccount's listeners are spoken to.

#include "platform/mq/Channel.h"
#include "platform/mq/QueueManager.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kv::mq;
using kv::test::ForeignListener;
using namespace std::chrono_literals;

namespace {

// The variables SetUp clears before each test, so settings in the environment of the run cannot
// steer the connects below.
const char* const kEnvironment[] = {
    "MQSERVER",         "KAVREN_MQ_USER",         "KAVREN_MQ_PASSWORD",      "KAVREN_MQ_TLS",
    "KAVREN_MQ_CACERT", "KAVREN_MQ_ACCOUNT_FILE", "KAVREN_MQ_LOCAL_ACCOUNT", "KAVREN_MQ_TLS_PORT"};

class LoopbackListenerTest : public kv::test::TempDriveTree {
protected:
    // TempDriveTree::SetUp runs first, then the environment is cleared; a case that needs a
    // variable sets it with ScopedVariable inside its own iteration.
    void SetUp() override {
        TempDriveTree::SetUp();
        for (const char* name : kEnvironment)
            unsetenv(name);
    }
    // Connects to host(port) as the suite does; a listener that is spoken
    // to never answers, so the handshake's time-out ends the try.
    static MqResult Connect(const std::string& host, unsigned port) {
        CChannel channel;
        channel.setChannelName("remote.access");
        channel.setTransportType(MQXPT_TCP);
        channel.setConnectionName(host + "(" + std::to_string(port) + ")");
        CQueueManager qm;
        qm.setChannelReference(channel);
        // Half a second bounds every case, since no listener here ever answers like a broker.
        qm.setTimeout(500ms);
        return qm.connect();
    }
};

// In each case a listener owned by the account reported as nobody waits at a loopback or wildcard
// address, and the test dials an address that reaches it. The connect must fail with
// MQRC_SECURITY_ERROR, and the listener must receive nothing.
TEST_F(LoopbackListenerTest, AnotherAccountsListenerIsDroppedBeforeAnythingIsSent) {
    const struct {
        const char* what;
        const char* listen;
        const char* host;
        bool tls;
    } cases[] = {
        {"IPv4 loopback", "127.0.0.1", "127.0.0.1", false},
        {"every IPv4 address", "0.0.0.0", "127.0.0.1", false},
        {"IPv6 loopback", "::1", "::1", false},
        {"every address, IPv4 through IPv6", "::", "127.0.0.1", false},
        {"IPv4-mapped", "::ffff:127.0.0.1", "127.0.0.1", false},
        {"another loopback address", "127.0.0.2", "127.0.0.2", false},
        {"TLS, which speaks first", "127.0.0.1", "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emplaced only for the TLS case and destroyed at the end of the iteration, so
        // KAVREN_MQ_TLS is set for that case alone.
        std::optional<kv::test::ScopedVariable> tls;
        if (c.tls)
            tls.emplace("KAVREN_MQ_TLS", "on");
        // Port 0 goes in the listen list, and listener.port() then gives the port to dial.
        ForeignListener listener({{c.listen, 0}});
        ASSERT_TRUE(listener.ready()) << listener.why();
        const std::string port = std::to_string(listener.port());
        const MqResult r = Connect(c.host, listener.port());
        EXPECT_EQ(r.reason, MQRC_SECURITY_ERROR) << r.text;
        EXPECT_EQ(r.text, "Broker port [" + port + "] on [" + c.host +
                              "] belongs to account [nobody] (uid " +
                              std::to_string(listener.owner()) +
                              "), not to root, the suite's account or BrokerLocalAccount: "
                              "dropped before anything was sent");
        // finish() gives the number of bytes the listener received; zero shows the connection was
        // dropped before the protocol header or a Close went out.
        EXPECT_EQ(listener.finish(), 0) << "the foreign listener was sent bytes";
    }
}

// Each case chooses whether the listener runs as root, what KAVREN_MQ_LOCAL_ACCOUNT names, and
// whether the listener's account owns the suite's install root. spokenTo says whether bytes must
// reach the listener.
TEST_F(LoopbackListenerTest, TheMachinesAccountsAreSpokenTo) {
    // The host path for c:\xav in the temporary tree; each case creates and removes it, so its
    // owner is set per case.
    const std::string suiteRoot = host("c:\\xav");
    const struct {
        const char* what;
        bool asRoot;
        const char* localAccount;
        bool suiteOwnsTheInstallRoot;
        bool spokenTo;
    } cases[] = {
        {"root", true, nullptr, false, true},
        {"BrokerLocalAccount by name", false, "nobody", false, true},
        {"BrokerLocalAccount by number", false, "NOBODY_UID", false, true},
        {"the suite's account, owner of c:\\xav", false, nullptr, true, true},
        {"BrokerLocalAccount naming another account", false, "daemon", false, false},
        {"an unknown BrokerLocalAccount", false, "no-such-account-kv", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ForeignListener listener({{"127.0.0.1", 0}}, c.asRoot);
        ASSERT_TRUE(listener.ready()) << listener.why();
        std::optional<kv::test::ScopedVariable> local;
        // NOBODY_UID is replaced by the listener owner's uid as a number, so that case names the
        // account by number; the other names are set as written.
        if (c.localAccount != nullptr)
            local.emplace("KAVREN_MQ_LOCAL_ACCOUNT", std::string(c.localAccount) == "NOBODY_UID"
                                                         ? std::to_string(listener.owner())
                                                         : std::string(c.localAccount));
        // mkdir must succeed, so the folder has to be absent; the rmdir right after the connect
        // leaves it absent for the next case.
        ASSERT_EQ(::mkdir(suiteRoot.c_str(), 0755), 0);
        if (c.suiteOwnsTheInstallRoot) {
            // A gid of -1 leaves the group unchanged, so only the owner changes, to the listener's
            // account.
            ASSERT_EQ(::chown(suiteRoot.c_str(), listener.owner(), static_cast<gid_t>(-1)), 0);
        }
        const MqResult r = Connect("127.0.0.1", listener.port());
        ASSERT_EQ(::rmdir(suiteRoot.c_str()), 0);
        // Even a listener that is spoken to never answers, so every case fails; only the reason
        // and the byte count tell the cases apart.
        EXPECT_FALSE(r.ok()) << "nothing answers like a broker there";
        const long sent = listener.finish();
        if (c.spokenTo) {
            EXPECT_NE(r.reason, MQRC_SECURITY_ERROR) << r.text;
            EXPECT_GT(sent, 0) << "the protocol header never reached the listener";
        } else {
            EXPECT_EQ(r.reason, MQRC_SECURITY_ERROR) << r.text;
            // The listener's account is nobody in every case, so naming daemon or an unknown
            // account does not cover it, and the message still names nobody.
            EXPECT_NE(r.text.find("belongs to account [nobody]"), std::string::npos) << r.text;
            EXPECT_EQ(sent, 0);
        }
    }
}

} // namespace
