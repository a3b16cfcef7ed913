#pragma once
// The About box. The tray program's template is built in; the editor hands
// in its own (caption, lines, icon) and gets the same window.

#include "tray/MessageDialog.h"

class CAboutDlg : public CMessageDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    CAboutDlg(DialogTemplate dialogTemplate, QWidget* parent);

    // "Kavren System Tray Tool": title, the product's lines, the support
    // line and version label 1057.
    static DialogTemplate TrayTemplate();
};
