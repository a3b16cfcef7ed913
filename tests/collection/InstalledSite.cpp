/*
 * Installs one site per test and gives the tests their tools for it. SetUp needs the queue
 * fixture's own virtual host before anything else, then creates the scratch tree, runs
 * scripts/install.sh into it, defines every queue the client and the laboratory use, and makes the
 * results, config and log folders. TearDown undoes this in reverse. Configure writes the file that
 * each RunNow start of Kavren.exe reads. The queue helpers go through the fixture's admin
 * connection, and the log and PIT readers read the same tree.
 */
#include "tests/collection/InstalledSite.h"

#include "tests/lab/LabMessages.h"
#include "tests/lab/LabReplies.h"
#include "tests/support/OtherAccount.h"

#include "common/Configuration.h"
#include "common/DateStamp.h"

#include "platform/mq/Queue.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace kv::test {

void InstalledSite::SetUp() {
    QueueFixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    useOwnVirtualHost();
    if (HasFatalFailure())
        return;
    tree.Create();
    const char* buildDir = std::getenv("KAVREN_BUILD_DIR");
    std::string settings;
    // With an account set, the install line is prefixed with shell assignments for the account,
    // group and prefix; otherwise settings stays empty and the tree is installed as root's.
    if (!account.empty()) {
        // Every account passes through the test's folder, as through /var/lib.
        OtherAccount::OpenPathTo(tree.scratch() + "/state");
        accountGroup.emplace("KAVREN_GROUP", account);
        settings = "KAVREN_ACCOUNT=" + account + " KAVREN_GROUP=" + account + " KAVREN_PREFIX='" +
                   tree.scratch() + "/prefix' ";
    }
    // KAVREN_BUILD_DIR from the environment wins over the compiled-in build folder; the script's
    // output is discarded, so a failure reports only the command.
    const std::string install = settings + "'" + KAVREN_SOURCE_DIR + "/scripts/install.sh' '" +
                                (buildDir ? buildDir : KAVREN_BUILD_DIR) + "' '" + tree.scratch() +
                                "/drives' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    for (const std::string& q :
         {aesQueue, cmdQueue, authQueue, serverQueue, hl7AckQueue, ordersQueue, labAckQueue,
          keyQueue, htmlReports, xmlReports, std::string("dnv_xml_scheduler_configs")})
        ASSERT_TRUE(admin().defineQueue(q).ok()) << q;
    for (const char* f : {"c:\\results", "c:\\xav\\config", "c:\\xav\\log"})
        tree.makeFolder(f);
}

void InstalledSite::TearDown() {
    // The tree is removed only when SetUp went far enough not to skip.
    if (!IsSkipped())
        tree.Remove();
    accountGroup.reset();
    QueueFixture::TearDown();
}

void InstalledSite::Configure(const std::function<void(CConfiguration&)>& adjust) {
    CConfiguration c(CConfiguration::Build::Client);
    c.setPlainQueue(site);
    c.setAuthQueue(authQueue);
    c.setServerCmdQueue(serverQueue);
    c.setCmdQueue(cmdQueue);
    c.setHL7AckQueue(hl7AckQueue);
    c.setHL7OrmQueue(ordersQueue);
    c.setResultsFolder("c:\\results");
    c.setIP("127.0.0.1");
    c.setIP2("127.0.0.1");
    c.setDebugOptions(0xFF);
    // adjust runs after every default is set, so a test can override any of them before the write.
    if (adjust)
        adjust(c);
    c.write();
}

std::string InstalledSite::Connection(const std::string& host) const {
    // The port is 1505 plus pid modulo 6, so 1505 to 1510; pid 4321 gives 4321 % 6 = 1, port 1506.
    return "remote.access/TCP/" + host + "(" + std::to_string(1505 + ::getpid() % 6) + ")";
}

ProgramOutcome InstalledSite::RunNow(const std::string& host,
                                     const std::map<std::string, std::string>& env,
                                     std::chrono::seconds limit) {
    const std::string bin = tree.host("c:\\xav\\bin");
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> batch = {
        {"MQSERVER", Connection(host)}, {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}};
    // Caller entries are applied last and so can replace MQSERVER or PATH.
    for (const auto& [name, value] : env)
        batch[name] = value;
    return RunProgram(bin + "/Kavren.exe", {}, batch, limit);
}

void InstalledSite::PutResult(const std::string& queue, const std::string& data,
                              const std::string& name) {
    ASSERT_TRUE(PutLabMessage(admin(), queue, data, name)) << queue;
}

std::vector<std::string> InstalledSite::Replies(const std::string& queue) {
    std::vector<std::string> out;
    for (const std::string& m : drain(queue))
        out.push_back(DescribeReply(m));
    return out;
}

long InstalledSite::Depth(const std::string& queue) {
    kv::mq::CQueue q(queue);
    q.setConnectionReference(admin());
    // Depth starts at -1 and stays so unless currentDepth sets it.
    long depth = -1;
    q.currentDepth(depth);
    return depth;
}

std::string InstalledSite::TodaysLog(const std::string& prefix) const {
    return tree.readFile("c:\\xav\\log\\" + prefix + CDateStamp::GetInstance()->DateText() +
                         ".txt");
}

std::string InstalledSite::FiledPit(const std::string& suitePath) const {
    std::string text = tree.readFile(suitePath);
    // Removing CRs and then one surplus newline turns "A\r\nB\r\n\r\n" into "A\nB\n".
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    if (text.ends_with("\n\n"))
        text.pop_back();
    return text;
}

} // namespace kv::test
