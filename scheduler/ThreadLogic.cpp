#include "scheduler/ThreadLogic.h"

#include "scheduler/CleanUp.h"
#include "scheduler/ProgramFiles.h"
#include "scheduler/UpgradeCode.h"

#include "common/DataFile.h"
#include "tray/DayOfWeek.h"
#include "tray/LocalClock.h"
#include "tray/Log.h"
#include "tray/RunNowBatch.h"

#include "platform/fs/Files.h"
#include "platform/process/BatchErrors.h"
#include "platform/process/Process.h"
#include "platform/registry/RegKey.h"
#include "platform/sync/NamedMutex.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr const char* kServiceName = "KvScheduler";
constexpr const char* kBinFolder = "c:\\xav\\bin";
constexpr const char* kDllFolder = "c:\\xav\\bin\\dll";
constexpr const char* kUpgradeFolder = "c:\\xav\\upgrade";
constexpr const char* kTrayMutex = "Global\\SYS_TRAY_TOOL";
constexpr const char* kPurgeMutex = "KVSCHEDULER_OP_CLEANUP_CHECK";
constexpr std::uint32_t kControlRunNow = 128;
// Well within the wait hint that a stop reports.
constexpr std::chrono::milliseconds kStopProgressEvery{2000};
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

CLog* Log() {
    return CLog::GetInstance();
}

const char* YesNo(int value) {
    return value ? "Yes" : "No";
}

// Reads one DWORD value into `member`; a missing value leaves it alone.
void ReadDword(const kv::registry::CRegKey& key, const char* name, int& member) {
    std::uint32_t value = 0;
    if (key.QueryDword(name, value).ok())
        member = static_cast<int>(value);
}

} // namespace

CThreadLogic::CThreadLogic(const CLocalClock* clock)
    : CServiceBase(kServiceName), m_clock(clock ? clock : &CLocalClock::System()) {
    Log()->Object("CThreadLogic()");
    for (const char* day : kDayNames) {
        m_days.push_back(std::make_unique<CDayOfWeek>(day, m_clock));
        Log()->VDebug("Day of week is %s ", day);
    }
    m_config = std::make_unique<CKvConfigReader>(CKvConfigReader::Variant::OlderScheduler);
    Log()->Object("Call DACL setup");
    SetupProcessDacl();
    Log()->Object("Finish DACL setup");
}

CThreadLogic::~CThreadLogic() {
    Log()->Object("~CThreadLogic()");
    for (const auto& day : m_days)
        Log()->VDebug("Delete object: %s", day->GetDayName());
    m_days.clear();
}

bool CThreadLogic::OnInit() {
    Log()->Func("OnInit()");
    ReadParameters();
    // Before any run, also one that code 128 asks for before the first
    // schedule check: else it would name the default host.
    CheckConfigChanged();
    return true;
}

void CThreadLogic::ReadParameters() {
    const std::string path =
        std::string("SYSTEM\\CurrentControlSet\\Services\\") + GetServiceName() + "\\Parameters";
    kv::registry::CRegKey key;
    if (!key.Open(kv::registry::RootKey::LocalMachine, path, kv::registry::KEY_QUERY_VALUE).ok())
        return;
    Parameters& p = m_parameters;
    Log()->VDebug("Key Present [%s]", path);
    ReadDword(key, "DelayFactor", p.DelayFactor);
    Log()->VDebug("Delay Factor [%l] Sleep second Iterations", p.DelayFactor);
    ReadDword(key, "SleepSeconds", p.SleepSeconds);
    Log()->VDebug("Sleep [%l] Seconds", p.SleepSeconds);
    ReadDword(key, "CleanUpContent", p.CleanUpContent);
    Log()->VDebug("Clean Up Content Dir [%s]", YesNo(p.CleanUpContent));
    ReadDword(key, "CleanUpFactor", p.CleanUpFactor);
    Log()->VDebug("Delay Factor to Clean Up Content Dir [%l]", p.CleanUpFactor);
    Log()->VDebug(" - calculated as [%l] seconds", p.CleanUpFactor * p.SleepSeconds);
    ReadDword(key, "ExtendedLogging", p.ExtendedLogging);
    Log()->VDebug("Extended Logging [%s]", YesNo(p.ExtendedLogging));
    ReadDword(key, "StopGraceSeconds", p.StopGraceSeconds);
    Log()->VDebug("Stop Grace [%l] Seconds", p.StopGraceSeconds);
    // Zero means "not set": the purge cannot be switched off this way.
    if (p.CleanUpFactor == 0)
        p.CleanUpFactor = 10;
    if (p.DelayFactor == 0)
        p.DelayFactor = 5;
    if (p.SleepSeconds == 0)
        p.SleepSeconds = 5;
    if (p.CleanUpContent == 0)
        p.CleanUpContent = 1;
    // At most an hour, so that a shutdown still ends; 0 (or a value read as
    // negative) is "not set", as above.
    if (p.StopGraceSeconds < 1 || p.StopGraceSeconds > 3600)
        p.StopGraceSeconds = Parameters{}.StopGraceSeconds;
}

int CThreadLogic::PassSleepMilliseconds() const {
    const int seconds = m_parameters.SleepSeconds;
    return seconds >= 1 && seconds <= 30 ? seconds * 1000 : 5000;
}

void CThreadLogic::Sleep(int milliseconds) {
    std::unique_lock hold(m_wakeLock);
    m_wake.wait_for(hold, std::chrono::milliseconds(milliseconds),
                    [this] { return m_stopRequested || m_runNowRequested || !m_bIsRunning; });
}

bool CThreadLogic::StopRequested() {
    std::lock_guard hold(m_wakeLock);
    return m_stopRequested;
}

void CThreadLogic::Run() {
    Log()->VDebug("Run()");
    auto cleanUp = std::make_unique<CCleanUp>();
    m_scheduleCount = 0;
    m_purgeCount = 0;
    while (m_bIsRunning && !StopRequested()) {
        Sleep(PassSleepMilliseconds());
        if (!m_bIsRunning || StopRequested())
            break;
        if (ServeRunNow())
            continue;
        Pass(*cleanUp);
    }
    Log()->Open();
    Log()->VDebug("Exiting Run() loop");
    cleanUp.reset();
}

void CThreadLogic::OnStop() {
    CServiceBase::OnStop();
    {
        std::lock_guard hold(m_wakeLock);
        if (!m_stopRequested)
            m_stopRequestedAt = std::chrono::steady_clock::now();
        m_stopRequested = true;
    }
    m_wake.notify_all();
}

void CThreadLogic::Pass(CCleanUp& cleanUp) {
    Parameters& p = m_parameters;
    if (p.ExtendedLogging) {
        Log()->Open();
        Log()->VDebug("Running in control loop");
        Log()->Close();
    }
    ++m_scheduleCount;
    if (p.DelayFactor < 1 || p.DelayFactor > 30) {
        p.DelayFactor = 3;
    } else if (m_scheduleCount >= p.DelayFactor) {
        Log()->Open();
        m_scheduleCount = 0;
        if (IsMutexHeld(kTrayMutex)) {
            Log()->VInfo("Unable to run - Sys Tray Tool running!");
        } else {
            CheckConfigChanged();
            CheckAndRun();
        }
        Log()->Close();
    }
    if (p.CleanUpContent > 0) {
        ++m_purgeCount;
        if (m_purgeCount == p.CleanUpFactor)
            Purge(cleanUp);
    }
}

void CThreadLogic::Purge(CCleanUp& cleanUp) {
    Log()->Open();
    kv::sync::CNamedMutex mutex;
    mutex.Create(kPurgeMutex, false);
    m_purgeCount = 0;
    const int configured = m_config->getWebContentDaysTillPurge();
    cleanUp.PurgeContent(configured > 0 ? configured : 1);
    // Leaves the purge's named object standing a moment for whoever looks.
    Sleep(2000);
    Log()->Close();
    mutex.Release();
    mutex.Close();
}

bool CThreadLogic::IsMutexHeld(const char* name) {
    kv::sync::CNamedMutex mutex;
    const kv::sync::Status opened = mutex.Open(name);
    if (opened.code == kv::sync::ERROR_FILE_NOT_FOUND)
        return false;
    if (!opened.ok())
        return true;
    const std::uint32_t result = mutex.Wait(100);
    if (result != kv::sync::WAIT_OBJECT_0)
        return true;
    mutex.Release();
    return false;
}

void CThreadLogic::CheckConfigChanged() {
    if (m_config->CheckConfigFile()) {
        Log()->VDebug("Config file has changed - re-read");
        // Said once for each change of the file, which is read again only
        // when it changes again.
        if (!m_config->ReadXMLConfig())
            Log()->Error("Cannot read the configuration file: %s - the settings read before "
                         "stay in force",
                         m_config->getReadError());
    }
}

void CThreadLogic::CheckAndRun() {
    if (m_parameters.ExtendedLogging)
        Log()->Func("CThreadLogic::CheckAndRun()");
    const std::string today = m_days.front()->TodayName();
    CDayOfWeek* day = nullptr;
    for (const auto& candidate : m_days)
        if (candidate->IsDay(today))
            day = candidate.get();
    if (!day)
        return;
    if (day->IsScheduleFileNew()) {
        Log()->VDebug("Schedule file is new - perform re-read of file.");
        day->ReadSchedule();
    }
    const int minutes = day->MinutesNow();
    if (day->IsRunTime()) {
        Log()->VDebug("Today is: %s", today);
        Log()->VDebug("Elapsed Minutes: [%d]", minutes);
        Log()->VDebug("Ready to run!");
        // The tray program's rule too, and what either of them ran
        // before a restart counts.
        if (m_runMinute.Take(m_clock->Now())) {
            RunKavren();
            // A stop that came during the run: the upgrade swap would start
            // the service again, so the files wait for the next run.
            if (!StopRequested())
                CheckForUpgrades();
        } else if (m_parameters.ExtendedLogging) {
            Log()->VDebug("Already running");
        }
    } else {
        m_runMinute.Clear();
        day->ClearRunFlag();
    }
}

void CThreadLogic::RunKavren() {
    Log()->Func("RunKavren()");
    Log()->VDebug("Create batch File");
    // The tray program writes the same file; a host that is not a plain
    // host name leaves no file, and the start below then fails.
    CRunNowBatch::Write(*m_config);

    kv::process::StartInfo info;
    info.commandLine = "RunNow.bat";
    info.workingFolder = kBinFolder;
    if (m_config->getWindowStatusWord(CKavrenConfig::kHide)) {
        Log()->VDebug("Kavren running in background mode");
        info.window = kv::process::WindowMode::Hidden;
    } else {
        Log()->VDebug("Kavren running in desktop mode");
        if (m_config->getWindowStatusWord(CKavrenConfig::kRunMinimised)) {
            Log()->VDebug("Kavren running minimised");
            info.window = kv::process::WindowMode::Minimised;
        }
    }
    info.suspended = true;
    // A client that hangs past a stop is ended with the batch that runs it.
    info.ownProcessGroup = true;
    ModifyDefaultDacl(info);
    // What the batch runner could not do (the client missing or refused)
    // would otherwise reach only the service's console file.
    kv::process::CBatchErrors batchErrors;
    batchErrors.Attach(info);
    kv::process::CProcess child;
    if (!child.Start(info)) {
        Log()->VInfo("ERROR - Process startup failed!");
    } else {
        child.Resume();
        const bool ended = WaitForRun(child);
        CRunNowBatch::LogRunnerErrors(*Log(), batchErrors.Text());
        // A run ended by the stop has its own line.
        if (ended)
            Log()->VDebug("Kavren Completed");
    }
    if (m_config->getWindowStatusWord(CKavrenConfig::kDeleteBatch)) {
        CDataFile batch(kBinFolder, "RunNow.bat");
        batch.DeleteFile();
    }
}

bool CThreadLogic::WaitForRun(kv::process::CProcess& child) {
    using Clock = std::chrono::steady_clock;
    const auto grace = std::chrono::seconds(m_parameters.StopGraceSeconds);
    int exitCode = 0;
    for (;;) {
        // A stop that comes meanwhile waits for the run for a while; it is
        // shown making progress, so that whoever stops the service waits
        // with it.
        auto wait = std::chrono::duration_cast<Clock::duration>(kStopProgressEvery);
        bool stopping = false;
        Clock::time_point endAt;
        {
            std::lock_guard hold(m_wakeLock);
            stopping = m_stopRequested;
            endAt = m_stopRequestedAt + grace;
        }
        if (stopping) {
            const auto now = Clock::now();
            if (now >= endAt) {
                // Else the stop would wait for as long as the client hangs,
                // and with it "net stop" and a shutdown.
                child.TerminateGroup();
                Log()->Error("The client run had not ended %l seconds after the stop request - "
                             "batch and client ended",
                             m_parameters.StopGraceSeconds);
                return false;
            }
            wait = std::min(wait, endAt - now);
        }
        if (child.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                           std::chrono::milliseconds(1),
                       exitCode))
            return true;
        if (stopping)
            ReportStopProgress();
    }
}

bool CThreadLogic::OnUserControl(std::uint32_t control) {
    if (control != kControlRunNow)
        return false;
    {
        std::lock_guard hold(m_wakeLock);
        m_runNowRequested = true;
    }
    m_wake.notify_all();
    return true;
}

bool CThreadLogic::ServeRunNow() {
    {
        std::lock_guard hold(m_wakeLock);
        if (!m_runNowRequested)
            return false;
        m_runNowRequested = false;
    }
    // No tray test, no configuration re-read, no upgrade step: only the
    // client, as the request asks.
    Log()->Open();
    Log()->VDebug("USER CONTROL REQ 0");
    RunKavren();
    Log()->Close();
    return true;
}

void CThreadLogic::CheckForUpgrades() {
    Log()->Func("CheckForUpgrades()");
    if (IsDLLPresent()) {
        Log()->VDebug("DLL Present - attempt move.");
        MoveFiles("dll");
    } else {
        Log()->VDebug("No DLLs present after file download.");
    }
    if (IsEXEPresent()) {
        Log()->VDebug("EXE Present - attempt move.");
        MoveFiles("exe");
    } else {
        Log()->VDebug("No EXEs present after file download.");
    }
}

namespace {
bool AnyFile(const char* pattern) {
    // "." and ".." never match a pattern with an extension.
    return !kv::fs::FindFiles(std::string(kUpgradeFolder) + "\\" + pattern).empty();
}
} // namespace

bool CThreadLogic::IsDLLPresent() {
    Log()->Func("IsDLLPresent()");
    return AnyFile("*.dll");
}

bool CThreadLogic::IsEXEPresent() {
    Log()->Func("IsEXEPresent()");
    return AnyFile("*.exe");
}

void CThreadLogic::MoveFiles(const std::string& extension) {
    Log()->Func("MoveFiles()");
    const std::string pattern = "*." + extension;
    Log()->VDebug("Finding files:  %s ", pattern);
    const std::vector<kv::fs::DirEntry> found =
        kv::fs::FindFiles(std::string(kUpgradeFolder) + "\\" + pattern);
    if (found.empty()) {
        Log()->VInfo("ERROR - Invalid Handle returned");
        return;
    }
    const bool programs = extension == "exe";
    CDataFile target(programs ? kBinFolder : kDllFolder, found.front().name);
    CUpgradeCode upgrade;
    bool first = true;
    for (const kv::fs::DirEntry& entry : found) {
        const std::string& name = entry.name;
        const std::string source = std::string(kUpgradeFolder) + "\\" + name;
        // A folder, a link, a device or a file with a second name under a
        // program's name is no upgrade: the program stays, and so does
        // what waits there, for an administrator to look at.
        if (!IsRegularFile(source)) {
            Log()->Error("[%s] in the upgrade folder is not a file - not moved, [%s] left as it is",
                         source, std::string(programs ? kBinFolder : kDllFolder) + "\\" + name);
            first = false;
            continue;
        }
        // Delivered programs run, as the suite's account: the laboratory
        // sends the programs of the services it installs this way.
        if (programs)
            MakeRunnable(source);
        if (name == "KvScheduler.exe") {
            upgrade.UpgradeSchedulerService();
        } else if (name == "KvSysTray.exe") {
            upgrade.UpgradeSysTray();
        } else {
            if (!first)
                target.setFileName(name);
            if (first) {
                Log()->VDebug("First Attempt move of [%s]", name);
                Log()->VDebug("To [%s]", target.getPathFile());
            }
            if (target.IsPresent()) {
                Log()->VDebug("Delete [%s]", target.getPathFile());
                if (!kv::fs::DeleteFile(target.getPathFile()))
                    Log()->VInfo("ERROR - Delete of [%s] FAILED!", target.getPathFile());
            }
            if (!first) {
                Log()->VDebug("Next Attempt move of [%s]", name);
                Log()->VDebug("To [%s]", target.getPathFile());
            }
            if (!kv::fs::MoveFile(source, target.getPathFile(), false))
                Log()->VInfo("ERROR - File did not move!");
        }
        first = false;
    }
}

std::uint32_t CThreadLogic::ModifyDefaultDacl(kv::process::StartInfo& child) {
    Log()->Func("CThreadLogic::ModifyDefaultDacl()");
    // What the client creates is shared with the suite's group, as the
    // folder tree's access list already shares what lies inside it; nothing
    // becomes writable for every account.
    child.shareWithSuiteGroup = true;
    Log()->VDebug("DW Result is %l", 0);
    return 0;
}

void CThreadLogic::SetupProcessDacl() {
    Log()->Func("CThreadLogic::ModifyDefaultDacl()");
    // The service's own files (batch files, purge) likewise.
    ::umask(0007);
    Log()->VDebug("DW Result is %l", 0);
}
