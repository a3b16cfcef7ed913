#pragma once
// Starts programs and batch files through the platform's process layer.
// While a started program runs, `whileWaiting` is called every few tens of
// milliseconds, so that the program's own events (the icon animation, the
// timer) keep flowing while the user's input waits.

#include "tray/ProgramStarter.h"

#include <functional>

class CProcessStarter : public CProgramStarter {
public:
    explicit CProcessStarter(std::function<void()> whileWaiting = {});

    std::unique_ptr<CStarted> Start(const std::string& commandLine,
                                    const std::string& workingFolder, Show show) override;

private:
    std::function<void()> m_whileWaiting;
};
