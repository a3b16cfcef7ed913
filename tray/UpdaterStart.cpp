#include "tray/UpdaterStart.h"

#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"

bool CSpawnStarter::Start(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingFolder, bool minimised) {
    // Each word quoted as the layer's splitter expects, so the updater gets
    // back exactly the words given; no shell reads them.
    kv::process::StartInfo info;
    info.commandLine = kv::process::QuoteWord(program);
    for (const std::string& argument : arguments)
        info.commandLine += " " + kv::process::QuoteWord(argument);
    info.workingFolder = workingFolder;
    info.window = minimised ? kv::process::WindowMode::Minimised : kv::process::WindowMode::Default;
    // Not waited for: the tray program ends right after the start, and the
    // layer reaps a child left behind.
    kv::process::CProcess child;
    return static_cast<bool>(child.Start(info));
}
