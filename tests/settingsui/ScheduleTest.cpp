// The schedule page against real jobwright files in the test's configuration folder.
#include "TestHost.h"

#include "jobwright/Jobwright.h"
#include "settingsui/ScheduleTimeForm.h"

#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace tidewell::settingsui::test {
namespace {

// Builds the text expected for a job with the default time: today's weekday in English whatever
// the system locale, 22:00, and today as the start. dayOfWeek and dayName both count Monday as 1,
// so the number needs no conversion.
QString todaysSchedule() {
    const QDate today = QDate::currentDate();
    return "Every " + QLocale(QLocale::English).dayName(today.dayOfWeek()) + " at 22:00, starting " +
           today.toString("yyyy-MM-dd");
}

// The page needs no Apply step: one click on the check box creates or deletes the job, updates the
// label and the button, and writes config.ini. IsTaskExist gives 1 or 0.
TEST(SchedulePage, TickingCreatesTheWeeklyJobAndUntickingDeletesIt) {
    TestHost h;
    h.Start();
    TSettingsPages& p = *h.ui;
    p.Label_ScheduleClick();
    EXPECT_FALSE(p.ScheduleConfigBtn->isEnabled());
    EXPECT_EQ(IsTaskExist(u"Tidewell.job"), 0);

    p.ScheduleCheck->click();
    EXPECT_EQ(IsTaskExist(u"Tidewell.job"), 1);
    EXPECT_EQ(p.scheduletimelabel->text(), todaysSchedule());
    EXPECT_TRUE(p.ScheduleConfigBtn->isEnabled());
    EXPECT_TRUE(p.scheduletimelabel->isEnabled());
    EXPECT_TRUE(h.Saved()->EnableSchedule);
    // The service file carries the task's name in lower case. Its command is the host's
    // ProgramPath followed by the switch /Schedule, both in quotes.
    const std::string service = readFile(h.jobFolder() + "/jobwright-tidewell.job.service");
    EXPECT_NE(service.find("ExecStart=\"/usr/bin/true\" \"/Schedule\""), std::string::npos) << service;

    p.ScheduleCheck->click();
    EXPECT_EQ(IsTaskExist(u"Tidewell.job"), 0);
    EXPECT_EQ(p.scheduletimelabel->text(), "");
    EXPECT_FALSE(p.ScheduleConfigBtn->isEnabled());
    EXPECT_FALSE(h.Saved()->EnableSchedule);
}

TEST(SchedulePage, AJobDeletedOutsideComesBackAtTheNextApplyWithTheDefaultTime) {
    TestHost h;
    h.Start("[Schedule]\nEnableSchedule=1\nDefragType=2\nscheduledisk=CE\n");
    TSettingsPages& p = *h.ui;
    ASSERT_EQ(IsTaskExist(u"Tidewell.job"), 1);  // start-up applied the schedule
    const std::string timer = h.jobFolder() + "/jobwright-tidewell.job.timer";
    // Kept so that the recreated timer can be compared with the first one character by character.
    const std::string first = readFile(timer);
    // Rows C and E checked, their method column the combo box's text.
    EXPECT_EQ(h.scheduleList->topLevelItem(0)->checkState(0), Qt::Checked);
    // DefragType counts from 0, so the 2 in the settings is the third method.
    EXPECT_EQ(h.scheduleList->topLevelItem(0)->text(3), "Deep Optimize");
    EXPECT_EQ(h.scheduleList->topLevelItem(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(h.scheduleList->topLevelItem(2)->checkState(0), Qt::Checked);

    // With both files gone the job counts as missing. Opening the options page is enough to bring
    // it back, because an apply covers the schedule as well as the page being entered.
    std::filesystem::remove(timer);
    std::filesystem::remove(h.jobFolder() + "/jobwright-tidewell.job.service");
    ASSERT_EQ(IsTaskExist(u"Tidewell.job"), 0);
    p.Label_optionClick();  // entering the options page applies
    EXPECT_EQ(IsTaskExist(u"Tidewell.job"), 1);
    EXPECT_EQ(readFile(timer), first);
    EXPECT_EQ(p.scheduletimelabel->text(), todaysSchedule());
}

// setCheckState emits the list's itemChanged without a mouse, so the checks below reach the page
// as edits. Saved reads config.ini afresh at each call, which shows whether a step has already
// written it.
TEST(SchedulePage, ListClicksSaveOnlyWhileTheScheduleIsOn) {
    TestHost h;
    h.Start();
    TSettingsPages& p = *h.ui;
    // Off: checks are kept in the list but not saved...
    h.scheduleList->topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(h.Saved()->scheduledisk, "");
    // ...until the schedule is switched on, which saves them.
    p.ScheduleCheck->click();
    EXPECT_EQ(h.Saved()->scheduledisk, "D");
    EXPECT_EQ(h.scheduleList->topLevelItem(1)->text(3), "Defrag");
    // On: unticking saves at once; the method column keeps its text.
    h.scheduleList->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(h.Saved()->scheduledisk, "");
    EXPECT_EQ(h.scheduleList->topLevelItem(1)->text(3), "Defrag");
    // The action combo box saves on change.
    p.ComboBox_Action->setCurrentIndex(1);
    emit p.ComboBox_Action->activated(1);
    EXPECT_EQ(h.Saved()->DefragType, 1);
}

// The rows are C, D and E, so "cd" would check the first two if case were ignored.
TEST(SchedulePage, LowerCaseLettersCheckNoRow) {
    TestHost h;
    h.Start("[Schedule]\nEnableSchedule=1\nscheduledisk=cd\n");
    for (int i = 0; i < h.scheduleList->topLevelItemCount(); ++i)
        EXPECT_EQ(h.scheduleList->topLevelItem(i)->checkState(0), Qt::Unchecked) << i;
}

TEST(SchedulePage, ScheduleConfigEditsTheTimeThroughTheDialog) {
    TestHost h;
    h.Start("[Schedule]\nEnableSchedule=1\n");
    TSettingsPages& p = *h.ui;
    h.setting->Language = "Wide";
    p.ApplyToWindow();
    // The dialog holds up the click further down until it is closed, so the steps inside it must
    // be queued first. The zero timer then fires in the dialog's own event loop.
    QTimer::singleShot(0, [] {
        TScheduleTimeForm* form = TScheduleTimeForm::Current();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->Label_Weekday->text(), "Wochentag:");  // translated from the current language
        // The Wide language file has no entry for this label, so its built-in text stays.
        EXPECT_EQ(form->Label_StartTime->text(), "Time:");
        EXPECT_EQ(form->TimeEdit_Start->time(), QTime(22, 0));
        form->ComboBox_Weekday->setCurrentIndex(5);  // Friday
        form->TimeEdit_Start->setTime(QTime(6, 30));
        form->accept();
    });
    p.ScheduleConfigBtn->click();
    // The start date is left out of the comparison because it depends on the day the test runs.
    EXPECT_TRUE(p.scheduletimelabel->text().startsWith("Every Friday at 06:30, starting "))
        << p.scheduletimelabel->text().toStdString();

    // The clickable label opens it too; Cancel changes nothing.
    QTimer::singleShot(0, [] { TScheduleTimeForm::Current()->reject(); });
    QTest::mouseClick(p.scheduletimelabel, Qt::LeftButton);
    EXPECT_TRUE(p.scheduletimelabel->text().startsWith("Every Friday at 06:30"));
}

}  // namespace
}  // namespace tidewell::settingsui::test
