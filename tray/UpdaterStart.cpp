/*
 * Spawns the updater directly, with argv made of the program's host path followed by the
 * arguments, in the working folder's host path and with this process's environment; the child's
 * pid is not kept.
 */
#include "tray/UpdaterStart.h"

#include "platform/fs/DriveTree.h"

#include <spawn.h>
#include <sys/types.h>

extern char** environ;

bool CSpawnStarter::Start(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingFolder, bool /*minimised*/) {
    const std::string hostProgram = kv::fs::HostPath(program);
    const std::string hostFolder = kv::fs::HostPath(workingFolder);

    std::vector<char*> argv;
    // posix_spawn takes char* but does not change argv; the strings behind it live until the spawn
    // returns.
    argv.push_back(const_cast<char*>(hostProgram.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    // The change of folder applies only in the child, before exec, so this process keeps its own
    // working folder.
    posix_spawn_file_actions_addchdir_np(&actions, hostFolder.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, hostProgram.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}
