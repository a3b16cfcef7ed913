#pragma once
// Makes sure at every start that the folder tree under the install root
// exists; folders it has to create are shared with every user of the
// machine, since the practice software and the other programs of the suite
// run under other accounts.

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
    void CreateFolder(const std::string& path, bool report);

    bool m_shared = false;
};
