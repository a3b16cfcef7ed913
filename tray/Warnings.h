#pragma once
// The warning dialogs: leaving the tray program, the schedule dialog's two
// complaints, and the key generation warning. Each paints its header bitmap
// centred at the top. The schedule warnings exist in both programs; the
// build picks the resource and bitmap, the texts are the same.

#include "tray/MessageDialog.h"

class CExitWarning : public CMessageDialog {
    Q_OBJECT
public:
    explicit CExitWarning(QWidget* parent = nullptr);
    // "Exit" answers OK; "Continue", the default, answers Cancel.
    static DialogTemplate Template();
};

class CDayWarning : public CMessageDialog {
    Q_OBJECT
public:
    explicit CDayWarning(QWidget* parent = nullptr, DialogBuild build = DialogBuild::Tray);
    static DialogTemplate Template(DialogBuild build);
};

class CTimeWarning : public CMessageDialog {
    Q_OBJECT
public:
    explicit CTimeWarning(QWidget* parent = nullptr, DialogBuild build = DialogBuild::Tray);
    static DialogTemplate Template(DialogBuild build);
};

// Shown before a new key pair replaces the old one: "Generate New Key"
// answers OK, "Cancel", the default, answers Cancel.
class CWarningDialog : public CMessageDialog {
    Q_OBJECT
public:
    explicit CWarningDialog(QWidget* parent = nullptr);
    static DialogTemplate Template();
};
