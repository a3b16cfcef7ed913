#pragma once
// Recording stand-ins for what the tray program's frame and icon talk to.

#include "tray/FrameHost.h"
#include "tray/ProgramStarter.h"
#include "tray/StartGate.h"
#include "tray/TrayShell.h"

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace kv::test {

class FakeShell : public CTrayShell {
public:
    bool AddIcon(const TrayIconData& data) override {
        std::lock_guard lock(m);
        ++addAttempts;
        if (refuseAdds > 0) {
            --refuseAdds;
            return false;
        }
        shown = data;
        visible = true;
        return true;
    }
    bool ModifyIcon(const TrayIconData& data) override {
        std::lock_guard lock(m);
        if (data.flags & TrayIconData::kIcon) {
            shown.icon = data.icon;
            icons.push_back(data.icon);
        }
        if (data.flags & TrayIconData::kTip)
            shown.tip = data.tip;
        return true;
    }
    bool DeleteIcon(const TrayIconData&) override {
        std::lock_guard lock(m);
        visible = false;
        ++deletes;
        return true;
    }
    bool HasIcon(int icon) const override { return icon == 165 || (icon >= 171 && icon <= 177); }
    uint32_t TrackPopupMenu(const std::vector<TrayMenuItem>& items, int defaultItem) override {
        menu = items;
        boldItem = defaultItem;
        return choice;
    }
    void Pause(int milliseconds) override { pauses.push_back(milliseconds); }

    std::vector<int> Icons() {
        std::lock_guard lock(m);
        return icons;
    }

    std::mutex m;
    int refuseAdds = 0;
    int addAttempts = 0;
    int deletes = 0;
    bool visible = false;
    TrayIconData shown;
    std::vector<int> icons; // every icon shown by a change
    std::vector<int> pauses;
    std::vector<TrayMenuItem> menu;
    int boldItem = -1;
    uint32_t choice = 0;
};

class FakeHost : public CFrameHost {
public:
    uint32_t SetTimer(uint32_t id, uint32_t periodMs) override {
        timerId = id;
        timerPeriod = periodMs;
        return id;
    }
    void KillTimer(uint32_t id) override { killed.push_back(id); }
    bool ConfirmExit() override {
        ++exitWarnings;
        if (onExitWarning)
            onExitWarning();
        return exitAnswer;
    }
    void ShowScheduleDialog() override {
        ++scheduleDialogs;
        if (onScheduleDialog)
            onScheduleDialog();
    }
    void ShowAbout() override {
        ++aboutBoxes;
        if (onAbout)
            onAbout();
    }
    void CloseDialogs() override { ++dialogCloses; }
    // Answers at once with `upgradeStarted`, or, with `answerLater`, keeps
    // the answer for the test to give (Answer(), after the word of the
    // updater's start, UpdaterStarted(), when it was started). The updater
    // starts as the real check starts it: once Decide() has closed the
    // frame's gate.
    void StartUpgradeCheck(CStartGate& frameGate, UpgradeDone done,
                           UpdaterStarted started) override {
        ++upgradeChecks;
        gate = &frameGate;
        if (answerLater) {
            pending = std::move(done);
            pendingStart = std::move(started);
        } else {
            if (upgradeStarted && Decide())
                started();
            done(upgradeStarted);
        }
    }
    // The check decides to start the updater: it closes the gate, here
    // without waiting. False, and the gate open again, while the frame
    // holds a pass (a client run under way), for which the real check
    // would wait.
    bool Decide() {
        std::stop_source now;
        now.request_stop();
        return gate->CloseForUpdater(now.get_token());
    }
    void CancelUpgradeCheck() override {
        ++cancels;
        pending = nullptr;
        pendingStart = nullptr;
    }
    void UpdaterStarted() {
        if (Decide())
            pendingStart();
    }
    void Answer(bool started) {
        auto done = std::move(pending);
        pending = nullptr;
        pendingStart = nullptr;
        done(started);
    }
    void PostQuit(int code) override { quits.push_back(code); }

    uint32_t timerId = 0, timerPeriod = 0;
    std::vector<uint32_t> killed;
    bool exitAnswer = false;
    bool upgradeStarted = false;
    bool answerLater = false;
    CStartGate* gate = nullptr;
    UpgradeDone pending;
    CFrameHost::UpdaterStarted pendingStart;
    int exitWarnings = 0, scheduleDialogs = 0, aboutBoxes = 0, upgradeChecks = 0, cancels = 0,
        dialogCloses = 0;
    std::function<void()> onScheduleDialog, onAbout, onExitWarning;
    std::vector<int> quits;
};

class FakeStarter : public CProgramStarter {
public:
    struct Launch {
        std::string commandLine, folder;
        Show show;
    };
    std::unique_ptr<CStarted> Start(const std::string& commandLine, const std::string& folder,
                                    Show show) override {
        starts.push_back({commandLine, folder, show});
        if (onStart)
            onStart();
        if (fail)
            return nullptr;
        return std::make_unique<Started>(*this);
    }

    std::vector<Launch> starts;
    bool fail = false;
    std::function<void()> onStart; // right after the start
    std::function<void()> duringWait;
    std::string runnerErrors; // what the batch runner could not do
    int givenUp = 0;          // waits that were given up

private:
    class Started : public CStarted {
    public:
        explicit Started(FakeStarter& owner) : owner_(owner) {}
        // The program ends once `duringWait` has run, unless the frame
        // gives up waiting first.
        bool Wait(const GiveUp& giveUp) override {
            if (owner_.duringWait)
                owner_.duringWait();
            if (giveUp && giveUp()) {
                ++owner_.givenUp;
                return false;
            }
            return true;
        }
        std::string RunnerErrors() const override { return owner_.runnerErrors; }

    private:
        FakeStarter& owner_;
    };
};

} // namespace kv::test
