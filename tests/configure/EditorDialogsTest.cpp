// The sheet's dialogs: what each answers for its buttons, its close box
// and Esc, and the texts it shows.
#include "tests/configure/EditorFixture.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

namespace configure::test {
namespace {

// Fixture with helpers to run a dialog modally while acting on it from inside its own event loop.
class EditorDialogsTest : public EditorFixture {
protected:
    // Runs the dialog and does `act` once it is up.
    static int Run(CMessageDialog& dialog, const std::function<void(CMessageDialog&)>& act) {
        // A zero-delay timer fires only once DoModal's loop is running, so `act` sees a live
        // dialog. Capturing by reference is valid because Run returns only after DoModal does. The
        // dialog is the timer's context, so the call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, &dialog, [&] { act(dialog); });
        return dialog.DoModal();
    }
    static void Escape(CMessageDialog& dialog) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers the Esc press synchronously and directly to the dialog, as a key
        // pressed while it has focus.
        QCoreApplication::sendEvent(&dialog, &escape);
    }
    // The template's label texts in template order, for whole-list comparisons.
    static std::vector<std::string> Texts(const DialogTemplate& t) {
        std::vector<std::string> texts;
        for (const DialogText& text : t.texts)
            texts.push_back(text.text);
        return texts;
    }
};

TEST_F(EditorDialogsTest, SaveDataAnswersSaveOrQuitAndItsCloseBoxAndEscMeanQuit) {
    // Each case pairs a way of ending the dialog with the result DoModal must return. Only the
    // Save button gives IDOK.
    const struct {
        const char* name;
        std::function<void(CMessageDialog&)> act;
        int result;
    } cases[] = {
        {"save", [](CMessageDialog& d) { d.Button("&Save && Exit")->click(); }, IDOK},
        {"quit", [](CMessageDialog& d) { d.Button("&Quit Without Saving")->click(); }, IDCANCEL},
        {"esc", [](CMessageDialog& d) { Escape(d); }, IDCANCEL},
        {"close box", [](CMessageDialog& d) { d.close(); }, IDCANCEL}};
    for (const auto& c : cases) {
        // A fresh dialog per case, so how one case closed cannot affect the next.
        CSaveDataDialog dialog;
        EXPECT_EQ(Run(dialog, c.act), c.result) << c.name;
    }
    CSaveDataDialog dialog;
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Save Data ?");
    // The label is found by its object name, the control id "2017". The ASSERT stops the test
    // before a null label is dereferenced on the next line.
    ASSERT_NE(dialog.findChild<QLabel*>("2017"), nullptr);
    EXPECT_EQ(dialog.findChild<QLabel*>("2017")->text().toStdString(),
              "WARNING\nOne or more parameters have changed, please select either Save and Exit "
              "or Quit without saving changes.");
}

TEST_F(EditorDialogsTest, TheWarningsHaveOneAnswerAndEscGivesCancel) {
    // Three single-button dialogs through the common base. The About dialog is built from
    // AboutTemplate with no parent.
    std::unique_ptr<CMessageDialog> dialogs[] = {
        std::make_unique<CDataLossWarning>(), std::make_unique<CLostDataWarning>(),
        std::make_unique<CAboutDlg>(AboutTemplate(), nullptr)};
    for (auto& dialog : dialogs) {
        // Guards buttons[0] below. On failure the caption names the dialog.
        ASSERT_EQ(dialog->Template().buttons.size(), 1u) << dialog->Template().caption;
        const std::string button = dialog->Template().buttons[0].text;
        // Each dialog object runs twice, first answered by its only button and then by Esc. This
        // shows a dialog can be run again after DoModal has returned.
        EXPECT_EQ(Run(*dialog, [&](CMessageDialog& d) { d.Button(button)->click(); }), IDOK);
        EXPECT_EQ(Run(*dialog, [](CMessageDialog& d) { Escape(d); }), IDCANCEL);
    }
    // The texts are compared in order, the heading before the body.
    EXPECT_EQ(Texts(CDataLossWarning::Template()),
              (std::vector<std::string>{
                  "WARNING!", "Kavren is currently running - your configuration changes may be "
                              "lost. \n\nClose the application and try again in one minute."}));
    EXPECT_EQ(Texts(CLostDataWarning::Template()),
              (std::vector<std::string>{
                  "WARNING", "Your changes WILL NOT BE SAVED!, you must supply a check code at "
                             "the login form to enable read and write access for security and "
                             "safety reasons."}));
    // And on the window as it is shown.
    CLostDataWarning lost;
    QStringList shown;
    // These are the labels of a constructed but unshown dialog, so the check reaches the widgets,
    // not only the template. On failure every label is printed joined by "|".
    for (const QLabel* label : lost.findChildren<QLabel*>())
        shown << label->text();
    EXPECT_TRUE(shown.contains("Your changes WILL NOT BE SAVED!, you must supply a check code at "
                               "the login form to enable read and write access for security and "
                               "safety reasons."))
        << shown.join("|").toStdString();
    EXPECT_EQ(CLostDataWarning::Template().buttons[0].text, "Exit");
    EXPECT_EQ(CLostDataWarning::Template().caption, "Lost Data Warning");
    // The About template's first text carries the version string.
    EXPECT_EQ(AboutTemplate().texts[0].text, "KvConfigure Version v2.7");
}

} // namespace
} // namespace configure::test
