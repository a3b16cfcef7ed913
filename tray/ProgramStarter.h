#pragma once
// How the tray program starts another program (the client's batch file,
// the configuration editor) and waits for it. The program runs it through
// the platform's process layer; tests put a fake in its place.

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
        // Waits for it to end, however long it takes.
        virtual void Wait() = 0;
    };

    virtual ~CProgramStarter() = default;

    // Starts `commandLine` (a program or a batch file by suite path, then
    // its arguments) in the folder `workingFolder`; null when it could not
    // be started.
    virtual std::unique_ptr<CStarted> Start(const std::string& commandLine,
                                            const std::string& workingFolder, Show show) = 0;
};
