// Pictures of the sheet on each of its pages and of the editor's dialogs
// for the documentation: KAVREN_SCREENSHOT_DIR=docs/screenshots writes
// them there, otherwise into the test's scratch folder.
#include "tests/configure/EditorFixture.h"

#include "configure/MainSheet.h"

#include <QImage>
#include <QLineEdit>
#include <QPixmap>

#include <cstdlib>

namespace configure::test {
namespace {

class ScreenshotTest : public EditorFixture {};

TEST_F(ScreenshotTest, TheSheetOnEveryPageAndTheDialogs) {
    const char* folder = std::getenv("KAVREN_SCREENSHOT_DIR");
    const std::string target = folder ? folder : scratch();
    writeFile(kConfigFile, FullFixture());
    CMainSheet sheet;
    sheet.show();
    for (int i = 0; i < sheet.GetPageCount(); ++i) {
        CEditorPage* page = sheet.GetPage(i);
        sheet.SetActivePage(page);
        std::string name = page->Caption().toLower().toStdString();
        for (char& c : name)
            if (c == ' ' || c == '/')
                c = '-';
        while (name.find("--") != std::string::npos)
            name.erase(name.find("--"), 1);
        const QImage image = sheet.grab().toImage();
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_TRUE(image.save(QString::fromStdString(target + "/editor-sheet-" + name + ".png")))
            << name;
    }
    CAboutDlg about(AboutTemplate(), nullptr);
    CDataLossWarning dataLoss;
    CSaveDataDialog saveData;
    CLostDataWarning lostData;
    const std::pair<QWidget*, const char*> shots[] = {
        {&about, "editor-about.png"},
        {&dataLoss, "editor-data-loss-warning.png"},
        {&saveData, "editor-save-data.png"},
        {&lostData, "editor-lost-data-warning.png"},
    };
    for (const auto& [widget, name] : shots) {
        const QImage image = widget->grab().toImage();
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_TRUE(image.save(QString::fromStdString(target + "/" + name))) << name;
    }
}

} // namespace
} // namespace configure::test
