#pragma once
// The suite's small modal dialogs (About boxes, warnings) are one window
// class fed a template: caption, size, static texts, buttons with the result
// each returns, and an optional header bitmap painted centred at the top.
// The tray program's and the editor's dialogs differ only in their
// templates.

#include <QDialog>
#include <QIcon>

#include <string>
#include <vector>

class QPushButton;

// Results of DoModal, as the callers compare them.
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

// Which program's resources a shared dialog takes.
enum class DialogBuild { Tray, Editor };

struct DialogText {
    std::string text; // line breaks kept
    int x, y, width, height; // dialog units
    bool centred = false;
    int id = -1; // resource id, where one is named
};

struct DialogButton {
    std::string text;
    int result;           // kDialogOk or kDialogCancel
    bool isDefault;       // Enter presses it
    int x, y;             // dialog units
    int width = 50, height = 14;
};

struct DialogTemplate {
    int resourceId = 0;
    std::string caption;
    int width = 0, height = 0; // dialog units
    std::vector<DialogText> texts;
    std::vector<DialogButton> buttons;
    int headerBitmap = 0; // CPicture bitmap id; 0 for none
    QIcon icon;           // shown at the top left when set
};

// Dialog units to pixels for the suite's 8-point dialog font.
inline int DluX(int units) { return units * 3 / 2; }
inline int DluY(int units) { return units * 13 / 8; }

class CMessageDialog : public QDialog {
    Q_OBJECT
public:
    explicit CMessageDialog(DialogTemplate dialogTemplate, QWidget* parent = nullptr);
    ~CMessageDialog() override;

    // Runs the dialog; kDialogOk or kDialogCancel. The close box and Esc
    // count as Cancel.
    int DoModal();
    const DialogTemplate& Template() const { return m_template; }
    // The button showing that text; null when there is none.
    QPushButton* Button(const std::string& text) const;

    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DialogTemplate m_template;
    std::vector<QPushButton*> m_buttons;
};
