// The sheet's last page is the tray program's schedule editor in its editor
// build: it saves schedule.xml with its own button in either access mode,
// and neither the save prompt nor the configuration's changed mark concern
// it.
#include "tests/configure/EditorFixture.h"

#include "configure/MainSheet.h"

#include <QCheckBox>
#include <QPushButton>

namespace configure::test {
namespace {

class SchedulerPageTest : public EditorFixture {};

TEST_F(SchedulerPageTest, SavesTheScheduleReadOnlyAndStaysOpen) {
    writeFile(kConfigFile, FullFixture());
    CMainSheet sheet;
    sheet.show();
    ASSERT_EQ(sheet.SchedulerPage().View(), nullptr) << "made when first shown";
    sheet.OnCommand(ID_SCHEDULER, 0);
    ASSERT_EQ(sheet.GetActivePage(), &sheet.SchedulerPage());
    CSchedulerView* view = sheet.SchedulerPage().View();
    ASSERT_NE(view, nullptr);
    int warnings = 0;
    view->runModal = [&](QDialog&) {
        ++warnings;
        return IDOK;
    };
    EXPECT_FALSE(view->SaveButton()->isVisible());

    view->ClearButton()->click();
    EXPECT_TRUE(view->SaveButton()->isVisible());
    view->SaveButton()->click();
    EXPECT_EQ(warnings, 1) << "no day ticked";
    EXPECT_FALSE(exists("c:\\xav\\config\\schedule.xml"));

    ASSERT_TRUE(CConfiguration::GetInstance()->IsReadOnly());
    view->EveryDayButton()->click();
    view->SaveButton()->click();
    const std::string schedule = readFile("c:\\xav\\config\\schedule.xml");
    for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
                            "Sunday"})
        EXPECT_NE(schedule.find(day), std::string::npos) << day;
    EXPECT_FALSE(view->SaveButton()->isVisible());
    EXPECT_FALSE(CConfiguration::GetInstance()->IsDirty());

    // Nothing in the configuration changed, so leaving asks nothing.
    sheet.OnCommand(ID_EXIT, 0);
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_TRUE(sheet.IsClosed());
}

} // namespace
} // namespace configure::test
