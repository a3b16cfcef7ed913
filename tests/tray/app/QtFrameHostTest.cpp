// The upgrade check as the tray program makes it: beside the event loop,
// which keeps turning while the update server takes its time, with the
// answer brought back to the program's thread, and given up when the
// program ends.

#include "tray/QtFrameHost.h"

#include "common/DateStamp.h"
#include "tests/support/TempDriveTree.h"
#include "tests/tray_update/HttpsTestServer.h"
#include "tray/Log.h"
#include "tray/StartGate.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

using kv::test::HttpsTestServer;

// One QCoreApplication serves the whole binary, made on first call and never deleted. argc and
// argv are static because Qt keeps referring to them for the application's life.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "tray_app_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

class QtFrameHostTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        App();
        for (const char* folder :
             {"c:\\xav\\log", "c:\\xav\\upgrade", "c:\\xav\\temp", "c:\\xav\\bin"})
            makeFolder(folder);
        // The upgrade marker: a failed check must leave it in place, as the stalled-manifest test
        // checks.
        writeFile("c:\\xav\\upgrade\\do_upgrade", "placeholder");
        m_log = CLog::GetInstance();
        m_log->Close();
        m_log->SetPrefix("HostTest.");
        m_log->Open();
        m_log->SetDebugOptions(0xFF);
        m_server = kv::test::TrustedUpdateServer(*this);
        ASSERT_TRUE(m_server);
    }
    void TearDown() override {
        m_server.reset();
        m_log->Close();
        TempDriveTree::TearDown();
    }

    // No pause, a 10-second connect limit and a stall limit per test. 2 seconds makes the stalled
    // manifest time out, while 600 keeps it open until the cancel.
    static CUpgradeCheckOptions Limits(long stalledSeconds) {
        CUpgradeCheckOptions options;
        options.pause = std::chrono::milliseconds(0);
        options.limits.connectSeconds = 10;
        options.limits.stalledSeconds = stalledSeconds;
        return options;
    }
    // The server holds the manifest request unanswered, and Holding() reports true meanwhile.
    void StallTheManifest() {
        HttpsTestServer::Response stalled;
        stalled.stall = true;
        m_server->Answer("/kavren/version.manifest", stalled);
    }
    // Turns the event loop until `done` or a minute has passed.
    template <class F> static bool TurnUntil(F&& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done() && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    bool Logged(const std::string& line) const {
        return readFile("c:\\xav\\log\\HostTest." + CDateStamp::GetInstance()->DateText() + ".txt")
                   .find("|" + line + "\r\n") != std::string::npos;
    }

    CLog* m_log = nullptr;
    std::unique_ptr<HttpsTestServer> m_server;
    CStartGate m_gate;
};

TEST_F(QtFrameHostTest, EventLoopTurnsWhileTheUpdateServerStalls) {
    StallTheManifest();
    CQtFrameHost host(nullptr, Limits(2));
    int ticksWhileStalled = 0;
    QTimer ticker;
    // Ticks are counted only while the server holds the request, so a positive count proves the
    // loop turned during the transfer.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileStalled += m_server->Holding(); });
    ticker.start(20);

    std::optional<bool> answer;
    QThread* answeredOn = nullptr;
    host.StartUpgradeCheck(
        m_gate,
        [&](bool started) {
            answer = started;
            answeredOn = QThread::currentThread();
        },
        nullptr);
    // The answer must arrive on the application's thread, after curl's timeout has been logged.
    ASSERT_TRUE(TurnUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
    EXPECT_EQ(answeredOn, App().thread());
    EXPECT_GT(ticksWhileStalled, 0) << "the loop was held during the transfer";
    EXPECT_TRUE(Logged(std::string("curl_easy_perform() failed: ") +
                       curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
    EXPECT_TRUE(Logged("Error downloading manifest, aborting upgrade check"));
    EXPECT_TRUE(exists("c:\\xav\\upgrade\\do_upgrade"));
}

// The program ends during a transfer: the check is given up at once and
// its answer never comes.
TEST_F(QtFrameHostTest, CancelGivesUpTheTransferAndTheAnswer) {
    StallTheManifest();
    CQtFrameHost host(nullptr, Limits(600));
    bool answered = false;
    host.StartUpgradeCheck(
        m_gate, [&](bool) { answered = true; }, nullptr);
    ASSERT_TRUE(TurnUntil([&] { return m_server->Holding(); }));
    // Cancelling aborts the transfer through curl's callback. The 100 ms turn gives a queued
    // answer time to arrive; none must.
    host.CancelUpgradeCheck();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(Logged(std::string("curl_easy_perform() failed: ") +
                       curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
}

// The program hears that the updater runs as soon as it does, on its own
// thread, while the check still reports the start to the server; the answer
// comes after the report.
TEST_F(QtFrameHostTest, UpdaterStartIsToldBeforeTheReport) {
    const std::string update = "#!/bin/sh\nexit 0\n";
    m_server->Answer(
        "/kavren/version.manifest",
        {200, "enabled=true\nupdatefile=update.bin\nchecksum=" + Md5HexDigest(update) + "\n"});
    m_server->Answer("/kavren/update.bin", {200, update});
    // The site GP7 in the configuration gives the report path GP7_Upgrading.txt. That request is
    // held so the report stays in progress.
    writeFile("c:\\xav\\config\\KavrenConfig.xml", "<Kavren><ClientQueues site=\"GP7\"/>");
    HttpsTestServer::Response held;
    held.held = true;
    m_server->Answer("/kavren/incoming/GP7_Upgrading.txt", held);
    CQtFrameHost host(nullptr, Limits(60));
    std::optional<bool> answer;
    bool heldAtStart = false;
    QThread* toldOn = nullptr;
    host.StartUpgradeCheck(
        m_gate, [&](bool started) { answer = started; },
        [&] {
            toldOn = QThread::currentThread();
            // Records that the answer had not yet come when the updater start was told.
            heldAtStart = !answer.has_value();
        });
    ASSERT_TRUE(TurnUntil([&] { return toldOn != nullptr && m_server->Holding(); }));
    EXPECT_EQ(toldOn, App().thread());
    EXPECT_TRUE(heldAtStart);
    EXPECT_FALSE(answer.has_value()) << "the answer came before the report was made";
    // Releasing the held report lets the check finish, and only then does the answer, true, come.
    m_server->Release();
    ASSERT_TRUE(TurnUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
}

} // namespace
