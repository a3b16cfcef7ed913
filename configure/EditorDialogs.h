#pragma once
// The editor's small modal dialogs, each the suite's message dialog fed
// the editor's template: the About box and the sheet's three warnings about
// a running client and unsaved changes. DoModal answers 1 (OK) for the
// OK-kind button and 2 (Cancel) for the other button, the close box and
// Esc. None logs or changes anything.

#include "tray/AboutDialog.h"
#include "tray/MessageDialog.h"

#include <string>

namespace configure {

inline constexpr int IDOK = kDialogOk;
inline constexpr int IDCANCEL = kDialogCancel;

// The editor's About box is the suite's About dialog with this template.
DialogTemplate AboutTemplate();

class CDataLossWarning : public CMessageDialog {
public:
    explicit CDataLossWarning(QWidget* parent = nullptr);
    static DialogTemplate Template();
};

class CSaveDataDialog : public CMessageDialog {
public:
    explicit CSaveDataDialog(QWidget* parent = nullptr);
    static DialogTemplate Template();
};

class CLostDataWarning : public CMessageDialog {
public:
    explicit CLostDataWarning(QWidget* parent = nullptr);
    static DialogTemplate Template();
};

// How the sheet and its pages ask the user: the real dialogs in the
// program, answers given in advance in the tests.
class CPrompts {
public:
    enum class Dialog { About, DataLossWarning, SaveData, LostDataWarning };

    virtual ~CPrompts() = default;
    // The dialog's DoModal result.
    virtual int Show(Dialog dialog) = 0;
    // A message box with an OK button.
    virtual void Message(const std::string& text, const std::string& caption) = 0;
};

class CDialogPrompts : public CPrompts {
public:
    int Show(Dialog dialog) override;
    void Message(const std::string& text, const std::string& caption) override;
};

// The program's prompts unless a test has set others.
CPrompts& Prompts();
void SetPrompts(CPrompts* prompts);

// The title of the editor's message boxes.
inline constexpr const char* kAppTitle = "KvConfigure";

} // namespace configure
