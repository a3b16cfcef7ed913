#include "tray/UpgradeCheck.h"

#include "common/Configuration.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"
#include "tray/Log.h"
#include "tray/StartGate.h"
#include "tray/StatusReport.h"
#include "tray/UpdateManifest.h"
#include "tray/UpdaterStart.h"

#include "platform/fs/DriveTree.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

const char* const kMarker = "c:\\xav\\upgrade\\do_upgrade";
const char* const kUpdater = "c:\\xav\\temp\\kavren_update.exe";
const char* const kUpdaterFolder = "c:\\xav\\bin";
const char* const kConfigFile = "c:\\xav\\config\\KavrenConfig.xml";

// The updater must be executable by the suite's accounts, changeable by no
// one but its writer (the process layer starts nothing that others may
// change); other accounts get nothing.
constexpr mode_t kUpdaterMode = 0750;

// The upgrade folder is the suite account's alone, so a tray program run by
// the practice's desktop user cannot delete the marker it has acted on.
// It notes instead, in the temporary folder where it may write, which
// marker it took (by device, inode and change time), and takes that marker
// as absent from then on; the client writing the marker again changes its
// change time, and so counts as a new request. The note is per account, and
// one that another account left under our name, or a second name of a file
// of ours that another account made there, is not believed.
const char* const kTempFolder = "c:\\xav\\temp\\";

std::string MarkerIdentity() {
    struct stat st {};
    if (::stat(kv::fs::HostPath(kMarker).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
}

std::string ConsumedNote() {
    return kTempFolder + std::string("do_upgrade.") + std::to_string(::geteuid()) + ".taken";
}

bool MarkerTaken(const std::string& identity) {
    const std::string note = ConsumedNote();
    struct stat st {};
    if (::lstat(kv::fs::HostPath(note).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || st.st_nlink != 1)
        return false;
    std::string noted;
    return kv::fs::ReadFileNoFollow(note, noted) && noted == identity;
}

// Removes the marker, or where that is not ours to do, notes it as taken.
void TakeMarker(const std::string& identity) {
    kv::fs::DeleteFile(kMarker);
    if (MarkerIdentity() == identity && !identity.empty())
        kv::fs::WriteFileSafely(ConsumedNote(), identity, true, 0600);
}

// One upgrade at a time in this process.
std::atomic<bool> g_upgradeInProcess{false};

// The number that keeps caches from answering the manifest: 0 to 32767 times
// a million, wrapped to 32 bits as the server has always seen it.
std::string CacheBreaker() {
    const auto n = static_cast<std::uint32_t>(std::rand() & 0x7fff) * 1000000u;
    return std::to_string(static_cast<std::int32_t>(n));
}

bool ConfiguredRunMinimised() {
    CConfiguration* config = CConfiguration::GetInstance();
    return config && config->isRunMinimised();
}

} // namespace

std::string Md5HexDigest(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

CUpgradeCheck::CUpgradeCheck(CLog& log, CUpgradeCheckOptions options)
    : CUpgradeCheck(log, std::make_unique<CSpawnStarter>(), nullptr, std::move(options)) {}

CUpgradeCheck::CUpgradeCheck(CLog& log, IUpdaterStarter& starter, CUpgradeCheckOptions options)
    : CUpgradeCheck(log, nullptr, &starter, std::move(options)) {}

CUpgradeCheck::CUpgradeCheck(CLog& log, std::unique_ptr<IUpdaterStarter> own,
                             IUpdaterStarter* starter, CUpgradeCheckOptions options)
    : m_log(log), m_ownStarter(std::move(own)), m_starter(starter ? *starter : *m_ownStarter),
      m_options(std::move(options)) {
    if (!m_options.runMinimised)
        m_options.runMinimised = ConfiguredRunMinimised;
}

CUpgradeCheck::~CUpgradeCheck() = default;

void CUpgradeCheck::Pause() const {
    if (m_options.pause.count() <= 0)
        return;
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock held(lock);
    std::stop_token stop = m_options.stop;
    never.wait_for(held, stop, m_options.pause, [] { return false; });
}

bool CUpgradeCheck::CheckForUpgrades() {
    m_log.Func("CheckForUpgrades()");
    const std::string marker = MarkerIdentity();
    if (marker.empty() || MarkerTaken(marker))
        return false;

    m_settings = CUpdateSettings::Read();
    std::string base = m_settings.ManifestBase();
    if (base.empty()) {
        m_log.Func("No update server configured, aborting upgrade check");
        return false;
    }
    if (!IsHttpsUrl(base)) {
        m_log.Func("Update URL is not an https URL, aborting upgrade check");
        return false;
    }
    // An account written into UpdateURL is used as the account (unless one
    // is set on its own) and never sent as part of a URL.
    std::string user, password;
    base = TakeUserInfo(base, user, password);
    if (m_settings.user.empty() && !user.empty()) {
        m_settings.user = user;
        m_settings.password = password;
    }
    const std::string manifestUrl = base + "?" + CacheBreaker();
    const std::string server =
        m_settings.server.empty() ? ServerOrigin(base) : "https://" + m_settings.server;

    m_transfer =
        std::make_unique<CUpdateTransfer>(m_settings, m_log, m_options.limits, m_options.stop);
    m_report = std::make_unique<CStatusReport>(*m_transfer, server, kConfigFile);

    const std::optional<std::string> body = m_transfer->DownloadToMemory(manifestUrl);
    m_log.Func("Upgrade manifest size is " + std::to_string(body ? body->size() : 0));
    if (!body) {
        m_log.Func("Error downloading manifest, aborting upgrade check");
        return false;
    }

    const CUpdateManifest manifest = CUpdateManifest::Parse(*body, manifestUrl);
    bool started = false;
    if (manifest.enabled && !manifest.updateFileUrl.empty()) {
        if (!SameServer(manifest.updateFileUrl, manifestUrl)) {
            m_log.Func("Update file is not on the update server, not upgrading");
        } else {
            m_log.Func(CLog::Expand("Upgrade available, installed version is '%s', upgrade "
                                    "version is '%s'",
                                    InstalledVersion(), manifest.currentVersion));
            started =
                ApplyUpgrade(manifest.updateFileUrl, manifest.options, manifest.checksum, marker);
        }
    }
    Pause();
    return started;
}

void CUpgradeCheck::NotUpgrading(const std::string& why) {
    m_log.Func(why);
    // The server hears why its upgrade did not happen, unless the program
    // is ending and gave the transfer up itself. The marker stays, so the
    // next check tries again.
    if (!m_options.stop.stop_requested())
        m_report->PostStatusReport("Error", why);
}

bool CUpgradeCheck::ApplyUpgrade(const std::string& url, const std::string& options,
                                 const std::string& checksum, const std::string& marker) {
    if (g_upgradeInProcess.exchange(true)) {
        m_log.Func("Upgrade in process, not doing it");
        return false;
    }
    struct Done {
        ~Done() { g_upgradeInProcess = false; }
    } done;

    std::optional<std::string> update = m_transfer->DownloadToMemory(url);
    if (!update) {
        NotUpgrading("Error downloading update");
        return false;
    }
    const std::string digest = Md5HexDigest(*update);
    if (digest.empty()) {
        NotUpgrading("Checksum blank, not upgrading");
        return false;
    }
    if (digest != checksum) {
        NotUpgrading("Checksum does not match, not upgrading");
        return false;
    }
    const bool written =
        static_cast<bool>(kv::fs::WriteFileSafely(kUpdater, *update, true, kUpdaterMode));
    update.reset();
    if (!written) {
        NotUpgrading("Unable to write upgrade file, not upgrading");
        return false;
    }
    // The updater is to start: from now on the program starts nothing
    // else, and a client run under way ends first. A program that ends
    // meanwhile keeps the request for its next start.
    if (m_options.gate && !m_options.gate->CloseForUpdater(m_options.stop)) {
        NotUpgrading("Program ending, not upgrading");
        return false;
    }
    // The update is in hand and checked: the server's request is done with.
    TakeMarker(marker);
    if (!UpgradeAndDie(kUpdater, options)) {
        if (m_options.gate)
            m_options.gate->Reopen();
        m_report->PostStatusReport("Error", "Unable to start upgrade file, not upgrading");
        return false;
    }
    if (m_options.updaterStarted)
        m_options.updaterStarted();
    m_report->PostStatusReport("Upgrading", "UpgradeAndDie");
    m_log.Func("Upgrading....");
    return true;
}

bool CUpgradeCheck::UpgradeAndDie(const std::string& updater, const std::string& options) {
    m_log.Func("CMainFrame::UpgradeAndDie()");
    std::vector<std::string> arguments;
    if (!options.empty())
        arguments.push_back(options);
    if (!m_starter.Start(updater, arguments, kUpdaterFolder, m_options.runMinimised())) {
        m_log.VInfo("ERROR - Process startup failed!");
        return false;
    }
    m_log.VDebug("Ready to exit");
    return true;
}
