#pragma once
// Empties the install root's temporary folder.

#include <string>

class CSysCleanUp {
public:
    static CSysCleanUp* GetInstance();

    CSysCleanUp();
    virtual ~CSysCleanUp();

    void PurgeTmpFiles();
    void PurgeWebTree();
    std::string getMonth(int index);
};
