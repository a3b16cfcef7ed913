#pragma once
// Makes sure at every start that the folder tree under the install root
// exists; folders it has to create are shared with the suite's group (the
// practice software and the other programs of the suite run under other
// accounts of that group), as readers only where the suite's own account
// keeps the programs it runs, and closed to every other account.

#include "platform/fs/AccessList.h"

#include <string>

class CSysSetup {
public:
    CSysSetup();
    virtual ~CSysSetup();

    void Setup();
    // Whether the shared access list can be given to new folders; when it
    // cannot, the folders are still made, with the process's own defaults.
    bool MakeSecurityAttributes();
    // Whether the machine's product options name this suite (e.g.
    // "Terminal Server"); nothing in the client asks it today.
    static bool IsProductSuite(const std::string& suite);

private:
    void CreateFolder(const std::string& path, kv::fs::FolderAccess access, bool report);

    bool m_shared = false;
};
