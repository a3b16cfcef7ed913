#pragma once
// A site installed as on a practice's machine, for whole-collection tests:
// its own drive tree laid out by scripts/install.sh from the build, its own
// broker virtual host (the suite's fixed queue names appear), the site's
// queues defined, and Kavren started from c:\xav\bin the way RunNow.bat
// starts it (MQSERVER naming channel remote.access and a port drawn from
// 1505 to 1510, c:\xav\bin first on PATH). The laboratory's side is the
// kvlab library.

#include "tests/support/ProgramRun.h"
#include "tests/support/QueueFixture.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDriveTree.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CConfiguration;

namespace kv::test {

class InstalledSite : public QueueFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The site's configuration as the client's writer makes it: the queues
    // below, results in c:\results, both hosts 127.0.0.1, every log level;
    // `adjust` changes what a test needs.
    void Configure(const std::function<void(CConfiguration&)>& adjust = {});

    // The connection MQSERVER names for a run at `host`.
    std::string Connection(const std::string& host = "127.0.0.1") const;
    // One start of the installed client with MQSERVER at `host`, ended
    // after `limit` should it still run.
    ProgramOutcome RunNow(const std::string& host = "127.0.0.1",
                          const std::map<std::string, std::string>& env = {},
                          std::chrono::seconds limit = std::chrono::seconds(120));

    // Puts one laboratory message; fails the test when the queue refuses it.
    void PutResult(const std::string& queue, const std::string& data, const std::string& name = {});
    // Every message the client left on a queue, taken off and described as
    // the laboratory's tool describes them.
    std::vector<std::string> Replies(const std::string& queue);
    long Depth(const std::string& queue);

    // Today's program or audit log ("Kavren." or "AuditLog.").
    std::string TodaysLog(const std::string& prefix = "Kavren.") const;
    // A filed PIT file as the laboratory made it: the client files PIT
    // files with CR LF line ends, which may add one at the end.
    std::string FiledPit(const std::string& suitePath) const;

    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    ScratchTree tree;
    // Set before SetUp: the tree is installed for this suite's account (the
    // group of its name the suite's), with root's own copies of the
    // programs in <scratch>/prefix, as on a practice's machine; else the
    // tree stays root's.
    std::string account;
    std::optional<ScopedVariable> accountGroup;
    // Fixed names are safe: each test has a virtual host of its own. The
    // "Dnv" prefix sends plain PIT acknowledgements to pit_acks_Xav.raw.
    const std::string site = "DnvSite1";
    const std::string aesQueue = "DnvSite1.aes";
    const std::string cmdQueue = "DnvSite1.cmd";
    const std::string authQueue = "srv.auth";
    const std::string serverQueue = "srv.cmd";
    const std::string hl7AckQueue = "hl7.ack";
    const std::string ordersQueue = "hl7.orm";
    const std::string labAckQueue = "pit_acks_Xav.raw";
    const std::string keyQueue = "KEY_REPOSITORY";
    const std::string htmlReports = "dnv_html_configs";
    const std::string xmlReports = "dnv_xml_configs";
};

} // namespace kv::test
