// Pictures of the sheet on each of its pages and of the editor's dialogs
// for the documentation: KAVREN_SCREENSHOT_DIR=docs/screenshots writes
// them there, otherwise into the test's scratch folder. Each picture is
// checked before it is kept: the window's size, every caption and edit
// drawn where its control stands, and an edit's empty end in its own
// colour.
#include "tests/configure/EditorFixture.h"

#include "configure/MainSheet.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTabBar>
#include <QTabWidget>

#include <cstdlib>

namespace configure::test {
namespace {

class ScreenshotTest : public EditorFixture {
protected:
    // The control's place in the picture of `window`.
    static QRect PlaceIn(const QImage& image, const QWidget* window, const QWidget* control) {
        const qreal scale = image.devicePixelRatio();
        const QRect rect(control->mapTo(window, QPoint(0, 0)), control->size());
        return QRect(int(rect.x() * scale), int(rect.y() * scale), int(rect.width() * scale),
                     int(rect.height() * scale));
    }
    // Whether anything but `paper` is drawn inside the rectangle.
    static bool Inked(const QImage& image, const QRect& rect, const QColor& paper) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - paper.red()) + std::abs(c.green() - paper.green()) +
                        std::abs(c.blue() - paper.blue()) >
                    120)
                    return true;
            }
        return false;
    }
    // What every picture of a window must show: its size, the text of each
    // visible caption, and each edit's text at its start with its empty end
    // in the edit's own colour.
    static void CheckPicture(const QImage& image, const QWidget* window, const std::string& name) {
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.size(), window->size() * image.devicePixelRatio()) << name;
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().trimmed().isEmpty() ||
                !label->pixmap().isNull())
                continue;
            EXPECT_TRUE(Inked(image, PlaceIn(image, window, label),
                              label->palette().color(QPalette::Window)))
                << name << ": caption \"" << label->text().toStdString() << "\" not drawn";
        }
        for (const QLineEdit* edit : window->findChildren<QLineEdit*>()) {
            if (!edit->isVisible())
                continue;
            const QRect place = PlaceIn(image, window, edit);
            const QColor base = edit->palette().color(
                edit->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Base);
            const QPoint emptyEnd(place.right() - 4, place.center().y());
            const int textWidth = edit->fontMetrics().horizontalAdvance(edit->text());
            if (textWidth + 12 < place.width()) {
                EXPECT_EQ(image.pixelColor(emptyEnd), base)
                    << name << ": edit " << CEditorPage::IdOf(edit) << " at its empty end";
            }
            if (!edit->text().isEmpty()) {
                EXPECT_TRUE(Inked(image, place.adjusted(3, 3, -place.width() / 2, -3), base))
                    << name << ": text of edit " << CEditorPage::IdOf(edit) << " not drawn";
            }
        }
    }
};

TEST_F(ScreenshotTest, TheSheetOnEveryPageAndTheDialogs) {
    const char* folder = std::getenv("KAVREN_SCREENSHOT_DIR");
    const std::string target = folder ? folder : scratch();
    writeFile(kConfigFile, FullFixture());
    CMainSheet sheet;
    sheet.show();
    const QTabBar* tabs = sheet.findChild<QTabWidget*>()->tabBar();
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
        CheckPicture(image, &sheet, name);
        EXPECT_EQ(tabs->tabText(tabs->currentIndex()), page->Caption()) << name;
        EXPECT_TRUE(image.save(QString::fromStdString(target + "/editor-sheet-" + name + ".png")))
            << name;
    }
    // The pages show the file's values.
    EXPECT_EQ(sheet.FolderPage().Edit(1060)->text().toStdString(), "c:\\tarn5");
    EXPECT_EQ(sheet.QueuesPage().Edit(1012)->text().toStdString(), "VELSITE01");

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
        widget->show();
        const QImage image = widget->grab().toImage();
        CheckPicture(image, widget, name);
        EXPECT_TRUE(image.save(QString::fromStdString(target + "/" + name))) << name;
        widget->hide();
    }
}

} // namespace
} // namespace configure::test
