#pragma once
// The tray program's self-upgrade. After each client run the frame calls
// CheckForUpgrades(); it does nothing unless the client left the marker
// c:\xav\upgrade\do_upgrade (the laboratory's server asked for a web
// upgrade). With the marker there it fetches the update server's manifest;
// when that offers an update, the update is downloaded, its MD5 digest
// compared with the manifest's and the file stored as
// c:\xav\temp\kavren_update.exe; only then is the marker removed, and the
// file started with the manifest's options. The outcome is reported to the
// server; a failure keeps the marker for the next check.
//
// The updater is started only after its digest matched a manifest fetched
// over a connection whose certificate and host name were checked, and only
// when the update file lies on the manifest's own server.
//
// For the frame:
//     CUpgradeCheck check(*CLog::GetInstance());
//     if (check.CheckForUpgrades()) { remove the tray icon; post quit (code 0); }
// True means the updater is running and the program is to end. The call
// blocks for the transfers (bounded by CTransferLimits) and pauses two
// seconds after a manifest was read, so the tray program makes it on a
// thread of its own; a stop asked for through the options' stop token ends
// the transfer and the pause early.

#include "tray/UpdateSettings.h"
#include "tray/UpdateTransfer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

class CLog;
class CStartGate;
class IUpdaterStarter;
class CStatusReport;

struct CUpgradeCheckOptions {
    CTransferLimits limits;
    // The pause after a manifest was read.
    std::chrono::milliseconds pause{2000};
    // The configuration's run-minimised bit, asked when the updater starts;
    // by default from the tray program's configuration.
    std::function<bool()> runMinimised;
    // Gives up the check: a transfer under way fails, the pause ends.
    std::stop_token stop;
    // Called (on the check's thread) as soon as the updater runs, before
    // its start is reported to the server.
    std::function<void()> updaterStarted;
    // The program's starts: closed once the updater is to start, which
    // then waits for a client run under way. None: nothing to wait for.
    CStartGate* gate = nullptr;
};

class CUpgradeCheck {
public:
    // Starts the updater through the platform's process layer.
    explicit CUpgradeCheck(CLog& log, CUpgradeCheckOptions options = {});
    // Starts it through `starter` (tests watch the start this way).
    CUpgradeCheck(CLog& log, IUpdaterStarter& starter, CUpgradeCheckOptions options = {});
    ~CUpgradeCheck();

    // The whole check; true when the updater was started and the program
    // should end.
    bool CheckForUpgrades();

    // The version this program reports as installed.
    static const char* InstalledVersion() { return "9.0.18"; }

private:
    CUpgradeCheck(CLog& log, std::unique_ptr<IUpdaterStarter> own, IUpdaterStarter* starter,
                  CUpgradeCheckOptions options);
    // `marker` is the identity of the marker acted on; it is taken only
    // once the update is stored and its digest matched.
    bool ApplyUpgrade(const std::string& url, const std::string& options,
                      const std::string& checksum, const std::string& marker);
    // A failure after the update was offered: logged and reported.
    void NotUpgrading(const std::string& why);
    bool UpgradeAndDie(const std::string& updater, const std::string& options);
    void Pause() const;

    CLog& m_log;
    std::unique_ptr<IUpdaterStarter> m_ownStarter;
    IUpdaterStarter& m_starter;
    CUpgradeCheckOptions m_options;
    CUpdateSettings m_settings;
    std::unique_ptr<CUpdateTransfer> m_transfer;
    std::unique_ptr<CStatusReport> m_report;
};

// MD5 of the bytes as 32 lower-case hexadecimal digits; empty when the
// digest cannot be made.
std::string Md5HexDigest(std::string_view data);
