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

class EditorDialogsTest : public EditorFixture {
protected:
    // Runs the dialog and does `act` once it is up.
    static int Run(CEditorDialog& dialog, const std::function<void(CEditorDialog&)>& act) {
        QTimer::singleShot(0, &dialog, [&] { act(dialog); });
        return dialog.DoModal();
    }
    static void Press(CEditorDialog& dialog, const char* id) {
        dialog.findChild<QPushButton*>(id)->click();
    }
    static void Escape(CEditorDialog& dialog) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog, &escape);
    }
    static std::string Text(CEditorDialog& dialog) {
        return dialog.findChild<QLabel*>("text")->text().toStdString();
    }
};

TEST_F(EditorDialogsTest, SaveDataAnswersSaveOrQuitAndItsCloseBoxAndEscMeanQuit) {
    const struct {
        const char* name;
        std::function<void(CEditorDialog&)> act;
        int result;
    } cases[] = {{"save", [](CEditorDialog& d) { Press(d, "1"); }, IDOK},
                 {"quit", [](CEditorDialog& d) { Press(d, "2"); }, IDCANCEL},
                 {"esc", [](CEditorDialog& d) { Escape(d); }, IDCANCEL},
                 {"close box", [](CEditorDialog& d) { d.close(); }, IDCANCEL}};
    for (const auto& c : cases) {
        CSaveDataDialog dialog;
        EXPECT_EQ(Run(dialog, c.act), c.result) << c.name;
    }
    CSaveDataDialog dialog;
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Save Data ?");
    EXPECT_EQ(dialog.findChild<QPushButton*>("1")->text().toStdString(), "&Save && Exit");
    EXPECT_EQ(dialog.findChild<QPushButton*>("2")->text().toStdString(), "&Quit Without Saving");
    EXPECT_EQ(Text(dialog), "WARNING\nOne or more parameters have changed, please select either "
                            "Save and Exit or Quit without saving changes.");
}

TEST_F(EditorDialogsTest, TheWarningsHaveOneAnswerAndEscGivesCancel) {
    std::unique_ptr<CEditorDialog> dialogs[] = {std::make_unique<CDataLossWarning>(),
                                                std::make_unique<CLostDataWarning>(),
                                                std::make_unique<CAboutDlg>()};
    for (auto& dialog : dialogs) {
        EXPECT_EQ(dialog->findChild<QPushButton*>("2"), nullptr) << dialog->Layout().caption;
        EXPECT_EQ(Run(*dialog, [](CEditorDialog& d) { Press(d, "1"); }), IDOK);
        EXPECT_EQ(Run(*dialog, [](CEditorDialog& d) { Escape(d); }), IDCANCEL);
    }
    CDataLossWarning dataLoss;
    EXPECT_EQ(Text(dataLoss), "Kavren is currently running - your configuration changes may be "
                              "lost. \n\nClose the application and try again in one minute.");
    CLostDataWarning lostData;
    EXPECT_EQ(lostData.findChild<QPushButton*>("1")->text().toStdString(), "Exit");
    EXPECT_EQ(lostData.windowTitle().toStdString(), "Lost Data Warning");
}

} // namespace
} // namespace configure::test
