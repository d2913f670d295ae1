// ApplyToWindow on settings with out-of-range values, the registry's distribution variant,
// the colours, and the re-layout in a wider language.
#include "TestHost.h"

#include "platform/registry/RegistryStore.h"

#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

namespace tidewell::settingsui::test {
namespace {

TEST(ApplyToWindow, OutOfRangeSettingsAreCorrectedWhereTheyAreShown) {
    TestHost h;
    h.Start(
        "[setting]\n"
        "StartWithWindows=0\nStopWhenBattary=0\nSilentDefrag=1\nAutoCheckUpdate=1\nCloseMinimize=1\nEnableTrayPrompt=1\n"
        "EnableExclude=1\nExcludeSize=3000\nLanguage=Klingon\n"
        "[Tidewell]\n"
        "EnableTidewell=0\nEnableCpuLimit=0\nCpuLimitValue=150\nEnableAutoIdleTime=1\nAutoIdleTime=0\n"
        "AutoDefragMethod=7\nChooseVolumes=c\n"
        "[Schedule]\nEnableSchedule=0\nDefragType=1\n"
        "[Interface]\ncolor[1]=1\ncolor[2]=2\ncolor[3]=3\ncolor[4]=4\ncolor[5]=5\ncolor[6]=6\ncolor[7]=7\ncolor[8]=-1\n");
    TSettingsPages& p = *h.ui;
    TSetting& s = *h.setting;

    // 1-3: language (none of that name: texts stay), status words, re-layout and method text.
    EXPECT_EQ(s.FLanguage.LanguageName, "Klingon");
    EXPECT_EQ(s.StatusTexts[0], "Idle");
    EXPECT_GE(h.introductions, 1);
    // 4-7: check boxes.
    EXPECT_FALSE(p.AutoLoadCheck->isChecked());
    EXPECT_FALSE(p.BatteryCheck->isChecked());
    EXPECT_TRUE(p.SilentCheck->isChecked());
    EXPECT_TRUE(p.AutoUpdateCheck->isChecked());
    EXPECT_TRUE(p.AutoUpdateCheck->isEnabled());
    EXPECT_TRUE(p.CloseSetCheck->isChecked());
    EXPECT_TRUE(p.TrayCheck->isChecked());
    EXPECT_TRUE(p.CheckBox_Exclude_largefile->isChecked());
    // 8-9: 3000 KB is no slider position: the slider stays, the engines get 3000 KB in bytes.
    EXPECT_EQ(p.TrackBar_Exclude_largefile->value(), 0);
    ASSERT_FALSE(h.sizeLimits.empty());
    EXPECT_EQ(h.sizeLimits.back(), 3000 * 1024);
    // 10: automatic mode off, its controls disabled, method 7 becomes 0 in the object too.
    EXPECT_FALSE(p.EnableTidewellCheck->isChecked());
    EXPECT_FALSE(p.TrackBar_StartAuto_Time->isEnabled());
    EXPECT_EQ(p.autoimglabel->text(), "Auto Defrag is disable");
    EXPECT_EQ(s.AutoDefragMethod, 0);
    EXPECT_EQ(p.ComboBox_AutoDefrag_Method->currentText(), "Auto defrag system volume");
    EXPECT_TRUE(p.Label_Choosed_Volumes->isHidden());
    // 11-12: the sliders clamp 150 % to position 8 and 0 minutes to 1.
    EXPECT_EQ(p.TrackBar_StopDefrag_CPUuage->value(), 8);
    EXPECT_FALSE(p.CheckBox_CpuLimit->isChecked());
    EXPECT_EQ(p.TrackBar_StartAuto_Time->value(), 1);
    EXPECT_TRUE(p.CheckBox_Start_AutoDefrag->text().endsWith("exceeds(1 minutes)"));
    // 13: chooser letters compare exactly: "c" checks nothing.
    EXPECT_EQ(p.Label_Choosed_Volumes->text(), "Choosed: None");
    // 14: schedule off: no job, controls disabled, the action shown.
    EXPECT_FALSE(p.ScheduleCheck->isChecked());
    EXPECT_FALSE(p.ComboBox_Action->isEnabled());
    EXPECT_EQ(p.ComboBox_Action->currentIndex(), 1);
    // 15: a language that names no entry leaves the list without a selection.
    EXPECT_EQ(p.ComboBox_Language->currentIndex(), -1);
    EXPECT_GE(p.ComboBox_Language->findText("english"), 0);
    // 16-17: legend and map colours, the MFT colour twice, in the hand-over order.
    for (int tag = 1; tag <= 7; ++tag) EXPECT_EQ(h.legend[tag], tag);
    EXPECT_EQ(h.legend[8], -1);
    const std::vector<std::pair<TSettingColor, std::uint8_t>> expected = {{1, 0}, {2, 3}, {3, 5}, {4, 4}, {5, 7},
                                                                          {5, 2}, {6, 1}, {7, 6}, {-1, 8}};
    ASSERT_GE(h.mapColours.size(), expected.size());
    EXPECT_EQ(std::vector(h.mapColours.end() - 9, h.mapColours.end()), expected);
    EXPECT_GE(h.repaints, 1);
    // Start-up ends with a logon job only when the setting says so.
    EXPECT_FALSE(std::filesystem::exists(h.dir / "config/autostart/jobwright-autotidewell.job.desktop"));

    // What the controls now show is what the next save stores; the language stays.
    p.Label_AutoDefragClick();
    p.AutoApplyBtnClick();
    const auto saved = h.Saved();
    EXPECT_EQ(saved->CpuLimitValue, 100);
    EXPECT_EQ(saved->AutoIdleTime, 1);
    EXPECT_EQ(saved->AutoDefragMethod, 0);
    EXPECT_EQ(saved->ExcludeSize, 102400);  // the slider's value replaces the odd one
    EXPECT_EQ(saved->Language, "Klingon");
    EXPECT_EQ(saved->color[8], -1);
    EXPECT_EQ(saved->ChooseVolumes, "");
}

TEST(ApplyToWindow, InRangeSettingsPlaceTheSliders) {
    TestHost h;
    h.Start(
        "[setting]\nStartWithWindows=1\nEnableExclude=0\nExcludeSize=0x100000\nLanguage=ENGLISH\n"
        "[Tidewell]\nCpuLimitValue=15\nAutoIdleTime=7\n");
    TSettingsPages& p = *h.ui;
    EXPECT_EQ(p.TrackBar_Exclude_largefile->value(), 3);
    EXPECT_TRUE(p.CheckBox_Exclude_largefile->text().endsWith(" 1GB"));
    EXPECT_EQ(h.sizeLimits.back(), 0);  // no limit while the option is off
    EXPECT_EQ(p.TrackBar_StopDefrag_CPUuage->value(), 0);
    EXPECT_TRUE(p.CheckBox_CpuLimit->text().endsWith("exceeds(%20)"));
    EXPECT_EQ(p.TrackBar_StartAuto_Time->value(), 7);
    EXPECT_EQ(p.ComboBox_Language->currentText(), "english");  // compared without regard to case
    EXPECT_EQ(p.autoimglabel->text(), "Auto Defrag is active");
    // The logon job follows StartWithWindows.
    const std::string entry = h.dir / "config/autostart/jobwright-autotidewell.job.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_NE(readFile(entry).find("Exec=\"/usr/bin/true\" \"/StartUp\""), std::string::npos);
    p.Label_optionClick();
    p.AutoLoadCheck->click();
    p.SettingApplyBtnClick();
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(ApplyToWindow, TheJapanVariantTurnsTheUpdateCheckOffAndHidesTheLinks) {
    TestHost h;
    ASSERT_EQ(platform::registry::writeString(platform::registry::Hive::LocalMachine, "SOFTWARE\\Norvane\\Norvane Tidewell",
                                              "custom", "japan", true),
              platform::registry::Status::Ok);
    h.Start("[setting]\nAutoCheckUpdate=1\n");
    TSettingsPages& p = *h.ui;
    EXPECT_FALSE(p.AutoUpdateCheck->isChecked());
    EXPECT_FALSE(p.AutoUpdateCheck->isEnabled());
    EXPECT_FALSE(h.setting->AutoCheckUpdate);
    for (const char* name : {"Label_version", "Label_Tell_Friend", "LabelCheckUpdate", "LabelFeedBack"})
        EXPECT_FALSE(h.window->findChild<QWidget*>(name)->isVisible()) << name;
    // Every apply again, whatever is saved.
    h.setting->AutoCheckUpdate = true;
    p.ApplyToWindow();
    EXPECT_FALSE(p.AutoUpdateCheck->isChecked());

    // Any other value has no effect.
    TestHost other;
    ASSERT_EQ(platform::registry::writeString(platform::registry::Hive::LocalMachine, "SOFTWARE\\Norvane\\Norvane Tidewell",
                                              "custom", "Japan", true),
              platform::registry::Status::Ok);
    other.Start("[setting]\nAutoCheckUpdate=1\n");
    EXPECT_TRUE(other.ui->AutoUpdateCheck->isChecked());
    EXPECT_TRUE(other.window->findChild<QWidget*>("Label_Tell_Friend")->isVisible());
}

TEST(ApplyToWindow, AWiderLanguageMovesTheLinksAndPutsTheTotalsOnTwoRows) {
    TestHost h;
    h.Start();
    QWidget* w = h.window.get();
    auto* total = w->findChild<QLabel*>("LabelTotalFiles");
    auto* totalNumber = w->findChild<QLabel*>("TotalFilesDirs");
    auto* frag = w->findChild<QLabel*>("LabelFragmentedFiles");
    auto* fragNumber = w->findChild<QLabel*>("FragmentedFilesDir");
    auto* shutdown = w->findChild<QCheckBox*>("CheckBox_auto_shutdown");
    auto* tell = w->findChild<QLabel*>("Label_Tell_Friend");
    auto* update = w->findChild<QLabel*>("LabelCheckUpdate");
    auto* feedback = w->findChild<QLabel*>("LabelFeedBack");

    h.ui->ApplyToWindow();  // the window's outer width (with its frame) is known once it is shown
    // English: one row, centred on the shutdown check box, numbers after their labels.
    EXPECT_EQ(total->y(), frag->y());
    EXPECT_EQ(total->y(), shutdown->y() + shutdown->height() / 2 - total->height() / 2);
    EXPECT_EQ(totalNumber->x(), total->x() + total->width() + 5);
    EXPECT_EQ(frag->x(), totalNumber->x() + 50);
    EXPECT_EQ(shutdown->x() + shutdown->width(), h.bevel->x() + h.bevel->width());
    EXPECT_EQ(shutdown->width(), TextWidthOf(shutdown->font(), shutdown->text()) + 16);
    EXPECT_EQ(tell->x() + tell->width(), w->frameGeometry().width() - 32);
    EXPECT_EQ(update->x() + update->width(), tell->x() - 20);
    EXPECT_EQ(feedback->x() + feedback->width(), update->x() - 20);
    const int englishTellX = tell->x();

    h.setting->Language = "Wide";
    h.ui->ApplyToWindow();
    EXPECT_LT(tell->x(), englishTellX);
    EXPECT_EQ(tell->x() + tell->width(), w->frameGeometry().width() - 32);
    EXPECT_EQ(update->x() + update->width(), tell->x() - 20);
    // Two rows: the totals above the fragmented count, the numbers in one column.
    EXPECT_EQ(total->y(), frag->y() - frag->height());
    EXPECT_EQ(totalNumber->y(), total->y());
    EXPECT_EQ(frag->x(), total->x());
    EXPECT_EQ(fragNumber->x(), frag->x() + frag->width() + 5);
    EXPECT_EQ(totalNumber->x(), fragNumber->x());
    EXPECT_EQ(h.ui->Label_Choosed_Volumes->text(), "Gewählt: None");

    // And back to one row.
    h.setting->Language = "english";
    h.ui->ApplyToWindow();
    EXPECT_EQ(total->y(), frag->y());
    EXPECT_EQ(frag->x(), totalNumber->x() + 50);
    EXPECT_EQ(h.ui->ComboBox_AutoDefrag_Method->x() + h.ui->ComboBox_AutoDefrag_Method->width(), 582);
}

}  // namespace
}  // namespace tidewell::settingsui::test
