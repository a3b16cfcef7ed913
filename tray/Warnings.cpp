/*
 * Builds the layouts of the warning dialogs. Each class's static Template fills a DialogTemplate
 * with its resource id, caption, size, text box, buttons and header bitmap, and its constructor
 * hands that template to CMessageDialog. The two schedule warnings share one helper, so they
 * differ only in their ids, caption and text.
 */
#include "tray/Warnings.h"

#include "tray/Picture.h"

namespace {

// The schedule warnings' frame: their text below the banner, one "OK".
DialogTemplate ScheduleWarning(DialogBuild build, int trayId, int editorId, const char* caption,
                               const char* text) {
    DialogTemplate t;
    // Any build other than Tray takes the editor's id: CDayWarning gets 150 in the tray program
    // and 108 otherwise.
    t.resourceId = build == DialogBuild::Tray ? trayId : editorId;
    t.caption = caption;
    t.width = 186;
    t.height = 95;
    t.texts = {{text, 10, 28, 166, 44}};
    // The single OK button is also the default, so the dialog offers no other answer.
    t.buttons = {{"OK", kDialogOk, true, 68, 74}};
    t.headerBitmap =
        build == DialogBuild::Tray ? CPicture::kScheduleWarningBitmap : CPicture::kEditorWarningBitmap;
    return t;
}

} // namespace

DialogTemplate CExitWarning::Template() {
    DialogTemplate t;
    t.resourceId = 143;
    t.caption = "Exit Warning";
    t.width = 186;
    t.height = 95;
    t.texts = {{"By exiting this program you will disable the automated collection of pathology results.",
                18, 28, 150, 40}};
    // "Continue" is the default and answers Cancel, so only choosing "Exit" answers OK.
    t.buttons = {{"Continue", kDialogCancel, true, 33, 74}, {"Exit", kDialogOk, false, 102, 74}};
    t.headerBitmap = CPicture::kExitWarningBitmap;
    return t;
}

// Template() is static, so it can be called in the base initializer before the object exists.
CExitWarning::CExitWarning(QWidget* parent) : CMessageDialog(Template(), parent) {}

DialogTemplate CDayWarning::Template(DialogBuild build) {
    return ScheduleWarning(build, 150, 108, "No Days Selected!",
                           "You have not selected any day for the scheduled time to run.\n\n"
                           "Please check at least one day to run.");
}

CDayWarning::CDayWarning(QWidget* parent, DialogBuild build) : CMessageDialog(Template(build), parent) {}

DialogTemplate CTimeWarning::Template(DialogBuild build) {
    return ScheduleWarning(build, 148, 111, "Invalid Schedule Times",
                           "The start and end times are invalid!.\n\n"
                           "Start Time must be before End Time and the Interval must be less than the "
                           "difference between Start and End Times.");
}

CTimeWarning::CTimeWarning(QWidget* parent, DialogBuild build) : CMessageDialog(Template(build), parent) {}

DialogTemplate CWarningDialog::Template() {
    DialogTemplate t;
    t.resourceId = 140;
    t.caption = "Key Generation Warning";
    t.width = 218;
    t.height = 101;
    t.texts = {{"By generating a new key you will not be able to collect existing pathology results. "
                "Clear all results first before doing a key generation.",
                14, 30, 190, 44}};
    t.buttons = {{"Cancel", kDialogCancel, true, 121, 80},
                 {"Generate New Key", kDialogOk, false, 20, 80, 70}};
    // The key warning uses the exit warning's bitmap, not a bitmap of its own.
    t.headerBitmap = CPicture::kExitWarningBitmap;
    return t;
}

CWarningDialog::CWarningDialog(QWidget* parent) : CMessageDialog(Template(), parent) {}
