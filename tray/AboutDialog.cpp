/*
 * Builds the tray program's About template, a caption, four text lines and an OK button, placed in
 * dialog units; both constructors hand a template to CMessageDialog, which builds the same window
 * from it.
 */
#include "tray/AboutDialog.h"

DialogTemplate CAboutDlg::TrayTemplate() {
    DialogTemplate t;
    t.resourceId = 100;
    t.caption = "Kavren System Tray Tool";
    t.width = 256;
    t.height = 109;
    t.texts = {
        {"Kavren System Tray Monitoring Tool", 10, 8, 236, 10, true},
        {"Encrypted Pathology Results Transfer System\n"
         "Copyright (C) Kavren Electronics. All rights reserved.\n"
         "\n"
         "Message queuing by the IBM MQ client software.\n"
         "XML parsing by the Xerces XML parser 1.6.",
         10, 22, 236, 48, true},
        {"For Support, contact your EDI Support Team.", 10, 72, 180, 10},
        {"9.0.15", 10, 88, 60, 10, false, 1057},
    };
    t.buttons = {{"OK", kDialogOk, true, 196, 88}};
    return t;
}

CAboutDlg::CAboutDlg(QWidget* parent) : CMessageDialog(TrayTemplate(), parent) {}

// The caller's template is moved into the base, so an editor's template replaces the tray
// program's one whole.
CAboutDlg::CAboutDlg(DialogTemplate dialogTemplate, QWidget* parent)
    : CMessageDialog(std::move(dialogTemplate), parent) {}
