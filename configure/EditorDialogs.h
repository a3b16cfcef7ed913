#pragma once
// The editor's small modal dialogs, each built from its template: the About
// box and the sheet's three warnings about a running client and unsaved
// changes. DoModal answers 1 (OK) for the OK-kind button and 2 (Cancel) for
// the other button, the close box and Esc. None logs or changes anything.

#include <QDialog>

#include <string>

namespace configure {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

struct DialogTemplate {
    int id;
    const char* caption;
    int width, height; // dialog units
    const char* heading;
    const char* text;
    const char* okText;     // button 1
    const char* cancelText; // button 2, or null
    bool okIsDefault;
};

class CEditorDialog : public QDialog {
public:
    explicit CEditorDialog(const DialogTemplate& layout, QWidget* parent = nullptr);
    int DoModal();
    const DialogTemplate& Layout() const { return m_layout; }

private:
    DialogTemplate m_layout;
};

class CAboutDlg : public CEditorDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
class CDataLossWarning : public CEditorDialog {
public:
    explicit CDataLossWarning(QWidget* parent = nullptr);
};
class CSaveDataDialog : public CEditorDialog {
public:
    explicit CSaveDataDialog(QWidget* parent = nullptr);
};
class CLostDataWarning : public CEditorDialog {
public:
    explicit CLostDataWarning(QWidget* parent = nullptr);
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
