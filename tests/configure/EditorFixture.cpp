/*
 * Answers dialogs from a queue for tests and sets up one isolated environment per test.
 * ScriptedPrompts records every dialog and message; a dialog with no queued answer fails the test
 * and gets Cancel. SetUp builds the temporary drive tree, makes a single offscreen QApplication
 * for the process, creates the config, log and security folders, selects the editor's builds and
 * installs the prompts. TearDown uninstalls them before the tree goes. FullFixture and LogText
 * read the reference file and the logs.
 */
#include "tests/configure/EditorFixture.h"

#include "configure/KvConfigureApp.h"
#include "tray/Log.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace configure::test {

int ScriptedPrompts::Show(Dialog dialog) {
    // Recorded before the answer check, so an unexpected dialog still shows in `shown`.
    shown.push_back(dialog);
    if (answers.empty()) {
        ADD_FAILURE() << "a dialog was shown that the test did not expect";
        return IDCANCEL;
    }
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

void ScriptedPrompts::Message(const std::string& text, const std::string&) {
    messages.push_back(text);
}

void EditorFixture::SetUp() {
    TempDriveTree::SetUp();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static, because QApplication keeps the argc reference and argv for its whole life. It is
    // created once and never deleted, outliving every test.
    static int argc = 1;
    static char name[] = "configure_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    makeFolder("c:\\xav\\config");
    makeFolder("c:\\xav\\log");
    makeFolder("c:\\xav\\security");
    CKvConfigureApp::SelectBuilds();
    CLog::GetInstance()->SetDebugOptions(0xFF);
    // Points at this fixture's member, so TearDown must clear it before the member is destroyed.
    SetPrompts(&prompts);
}

void EditorFixture::TearDown() {
    SetPrompts(nullptr);
    TempDriveTree::TearDown();
}

std::string EditorFixture::FullFixture() {
    std::ifstream in(std::string(KAVREN_SOURCE_DIR) + "/tests/configure/data/editor-full.xml",
                     std::ios::binary);
    // Read in binary so the CRLF line ends stay for byte comparisons. A missing file yields an
    // empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string EditorFixture::LogText() const {
    std::string text;
    // Directory order is unspecified, so the text is only fit for searching, not for comparing
    // whole.
    for (const auto& entry : std::filesystem::directory_iterator(host("c:\\xav\\log"))) {
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

} // namespace configure::test

// Font configuration keeps caches for the life of the process on purpose;
// they are not the editor's leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
