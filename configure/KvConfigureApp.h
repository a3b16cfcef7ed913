#pragma once
// The editor program: opens its log, chooses the editor's builds of the
// shared classes, runs the sheet and closes the log again.

namespace configure {

class CKvConfigureApp {
public:
    CKvConfigureApp();
    ~CKvConfigureApp();
    CKvConfigureApp(const CKvConfigureApp&) = delete;
    CKvConfigureApp& operator=(const CKvConfigureApp&) = delete;

    // The editor's builds of the log, configuration and key rings; before
    // any of them is first used.
    static void SelectBuilds();

    // Runs the sheet until it closes; false, so the program then ends.
    bool InitInstance();
};

} // namespace configure
