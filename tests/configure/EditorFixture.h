#pragma once
// A drive tree of the test's own, the editor's builds of the shared
// classes, an offscreen Qt application and prompts answered in advance.

#include "configure/EditorDialogs.h"
#include "tests/support/TempDriveTree.h"

#include <deque>
#include <string>
#include <vector>

namespace configure::test {

class ScriptedPrompts : public CPrompts {
public:
    int Show(Dialog dialog) override;
    void Message(const std::string& text, const std::string& caption) override;

    // Answers in the order the dialogs are shown; a dialog with no answer
    // left counts as a failure of the test and answers Cancel.
    std::deque<int> answers;
    std::vector<Dialog> shown;
    std::vector<std::string> messages;
};

class EditorFixture : public kv::test::TempDriveTree {
protected:
    void SetUp() override;
    void TearDown() override;

    // The file the editor reads and writes.
    static constexpr const char* kConfigFile = "c:\\xav\\config\\KavrenConfig.xml";
    // The full-model file from the test data.
    static std::string FullFixture();
    std::string LogText() const;

    ScriptedPrompts prompts;
};

} // namespace configure::test
