#pragma once
// How the tray program starts another program (the client's batch file,
// the configuration editor) and waits for it. The program runs it through
// the platform's process layer; tests put a fake in its place.

#include <functional>
#include <memory>
#include <string>

class CProgramStarter {
public:
    // The window a started program asks for; no meaning on this platform
    // beyond the log, but the callers choose it as they always did.
    enum class Show { Hidden = 0, Minimised = 6, Default = 10 };

    // A program that was started.
    class CStarted {
    public:
        virtual ~CStarted() = default;
        // Waits for it to end, however long it takes, unless `giveUp`
        // (asked now and then) says the waiting is over: false then, and
        // the program runs on unwatched.
        using GiveUp = std::function<bool()>;
        virtual bool Wait(const GiveUp& giveUp) = 0;
        // What the batch runner could not do (a program not found or
        // refused), once the wait is over; empty for anything else.
        virtual std::string RunnerErrors() const { return {}; }
    };

    virtual ~CProgramStarter() = default;

    // Starts `commandLine` (a program or a batch file by suite path, then
    // its arguments) in the folder `workingFolder`; null when it could not
    // be started.
    virtual std::unique_ptr<CStarted> Start(const std::string& commandLine,
                                            const std::string& workingFolder, Show show) = 0;
};
