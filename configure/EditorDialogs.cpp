/*
 * Builds the dialog templates of the editor's About box and its three warnings, and shows them
 * through CDialogPrompts. Prompts hands out whatever g_prompts points to, which is a file-level
 * CDialogPrompts unless SetPrompts has put another object in its place.
 */
#include "configure/EditorDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyle>

namespace configure {
namespace {

CDialogPrompts g_dialogs;
// Not owned: an object given to SetPrompts must outlive every call of Prompts that may reach it.
CPrompts* g_prompts = &g_dialogs;

// A warning: a heading, a text under it and one button.
DialogTemplate Warning(int id, const char* caption, const char* heading, const char* text,
                       const char* button) {
    // Both warnings built here share this size and the placement of the heading, text and button;
    // only the id, caption, words and button label differ.
    DialogTemplate t;
    t.resourceId = id;
    t.caption = caption;
    t.width = 186;
    t.height = 95;
    t.texts = {{heading, 10, 8, 166, 10, true}, {text, 10, 22, 166, 48}};
    t.buttons = {{button, kDialogOk, true, 68, 74}};
    return t;
}

} // namespace

DialogTemplate AboutTemplate() {
    DialogTemplate t;
    t.resourceId = 100;
    t.caption = "About KvConfigure";
    t.width = 235;
    t.height = 55;
    t.texts = {{"KvConfigure Version v2.7", 40, 10, 130, 8},
               {"Configuration editor of the Kavren results client", 40, 25, 130, 18}};
    t.buttons = {{"OK", kDialogOk, true, 178, 7}};
    t.icon = QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    return t;
}

DialogTemplate CDataLossWarning::Template() {
    return Warning(136, "Data Loss Warning", "WARNING!",
                   "Kavren is currently running - your configuration changes may be lost. \n\n"
                   "Close the application and try again in one minute.",
                   "OK");
}

DialogTemplate CSaveDataDialog::Template() {
    DialogTemplate t;
    t.resourceId = 134;
    t.caption = "Save Data ?";
    t.width = 220;
    t.height = 90;
    t.texts = {{"WARNING\nOne or more parameters have changed, please select either Save and "
                "Exit or Quit without saving changes.",
                10, 10, 200, 45, true, 2017}};
    // Save & Exit gives IDOK and Quit Without Saving gives IDCANCEL; a doubled ampersand shows as
    // one, and a single one marks the access key.
    t.buttons = {{"&Save && Exit", kDialogOk, true, 20, 66, 80},
                 {"&Quit Without Saving", kDialogCancel, false, 115, 66, 85}};
    return t;
}

DialogTemplate CLostDataWarning::Template() {
    return Warning(137, "Lost Data Warning", "WARNING",
                   "Your changes WILL NOT BE SAVED!, you must supply a check code at the login "
                   "form to enable read and write access for security and safety reasons.",
                   "Exit");
}

CDataLossWarning::CDataLossWarning(QWidget* parent) : CMessageDialog(Template(), parent) {}
CSaveDataDialog::CSaveDataDialog(QWidget* parent) : CMessageDialog(Template(), parent) {}
CLostDataWarning::CLostDataWarning(QWidget* parent) : CMessageDialog(Template(), parent) {}

// Each dialog is built, run modally and destroyed within the call, and its DoModal result is
// returned as it is.
int CDialogPrompts::Show(Dialog dialog) {
    switch (dialog) {
    case Dialog::About:
        return CAboutDlg(AboutTemplate(), nullptr).DoModal();
    case Dialog::DataLossWarning:
        return CDataLossWarning().DoModal();
    case Dialog::SaveData:
        return CSaveDataDialog().DoModal();
    case Dialog::LostDataWarning:
        return CLostDataWarning().DoModal();
    }
    // Reached only with a value outside the four enumerators; it answers as a cancel.
    return IDCANCEL;
}

void CDialogPrompts::Message(const std::string& text, const std::string& caption) {
    // With no parent the box is modal to the application and blocks until OK.
    QMessageBox::warning(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
}

CPrompts& Prompts() {
    return *g_prompts;
}

void SetPrompts(CPrompts* prompts) {
    // A null pointer restores the real dialogs, so a test can undo its replacement.
    g_prompts = prompts ? prompts : &g_dialogs;
}

} // namespace configure
