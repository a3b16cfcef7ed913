#pragma once
// Starts the downloaded updater: the program and its arguments as one argv,
// no shell in between, in the given working folder, without waiting for it.
// The self-upgrade takes the starter as a parameter so that tests can watch
// what would be started.

#include <string>
#include <vector>

class IUpdaterStarter {
public:
    virtual ~IUpdaterStarter() = default;
    // `program` and `workingFolder` are suite paths. `minimised` is the
    // window mode asked for; it has no meaning here and is only passed on.
    // False when the program could not be started.
    virtual bool Start(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingFolder, bool minimised) = 0;
};

// posix_spawn of the program's host path; the child is not waited for.
class CSpawnStarter : public IUpdaterStarter {
public:
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& workingFolder, bool minimised) override;
};
