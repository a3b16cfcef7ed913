// The project's broker is on loopback, where every local account can reach
// it: it has no guest account. Its first start made an account with a
// generated password, which the suite reads through the file its settings
// name.

#include "platform/mq/BrokerSettings.h"
#include "platform/mq/QueueManager.h"
#include "tests/platform/mq/ScopedEnv.h"
#include "tests/support/QueueFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kv::mq;
using kv::test::ScopedEnv;

namespace {

using ProjectBrokerAccountTest = kv::test::QueueFixture;

TEST_F(ProjectBrokerAccountTest, GuestIsRefusedAndTheGeneratedAccountLogsIn) {
    const Account account = brokerAccount();
    EXPECT_NE(account.user, "guest");
    EXPECT_GE(account.password.size(), 24u) << "a generated password";
    struct stat st {};
    ASSERT_EQ(::stat(brokerAccountFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 007, 0) << "other accounts may read the broker's account";

    const struct {
        const char* what;
        const char* user;
        const char* password;
        const char* file; // KAVREN_MQ_ACCOUNT_FILE
        bool logsIn;
    } cases[] = {
        {"guest", "guest", "guest", nullptr, false},
        {"nothing set: the built-in guest", nullptr, nullptr, nullptr, false},
        {"the account through the file the settings name", nullptr, nullptr, "broker", true},
        {"the account itself", account.user.c_str(), account.password.c_str(), nullptr, true},
        {"a wrong password", account.user.c_str(), "not-the-password", nullptr, false},
    };
    const std::string file = brokerAccountFile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv user("KAVREN_MQ_USER", c.user);
        ScopedEnv password("KAVREN_MQ_PASSWORD", c.password);
        ScopedEnv named("KAVREN_MQ_ACCOUNT_FILE", c.file ? file.c_str() : nullptr);
        CQueueManager qm;
        const MqResult r = qm.connect();
        EXPECT_EQ(r.ok(), c.logsIn) << r.reason << " " << r.text;
        if (!c.logsIn) {
            EXPECT_EQ(r.reason, MQRC_NOT_AUTHORIZED) << r.text;
        }
    }
}

} // namespace
