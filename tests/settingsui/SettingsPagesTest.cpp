// The tiles, the options page, the automatic page's options group and the volume chooser.
#include "TestHost.h"

#include <QPushButton>
#include <QSlider>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace tidewell::settingsui::test {
namespace {

// A button is pressed as a user would; a tile's label gets the mouse release.
void click(QWidget* w) {
    // QAbstractButton::click does nothing on a disabled button, so a check on saved data after it
    // also depends on the button having been enabled. For other widgets QTest sends both the press
    // and the release.
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->click();
    else
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

TEST(SettingsPages, EveryOptionsControlEnablesApplyAndApplySavesIt) {
    TestHost h;
    h.Start();
    TSettingsPages& p = *h.ui;
    click(p.Label_option);
    ASSERT_EQ(p.ShownPage(), "Option");
    // Filling the controls on entry does not count as an edit, so Apply is still disabled when the
    // page opens.
    EXPECT_FALSE(p.SettingApplyBtn->isEnabled());
    EXPECT_TRUE(p.ImageOption->isVisible());
    EXPECT_FALSE(p.ImageDefragNow->isVisible());

    struct Row {
        QCheckBox* box;
        bool TSetting::*field;
    } rows[] = {
        {p.CloseSetCheck, &TSetting::CloseMinimize},
        {p.AutoLoadCheck, &TSetting::StartWithWindows},
        {p.AutoUpdateCheck, &TSetting::AutoCheckUpdate},
        {p.TrayCheck, &TSetting::EnableTrayPrompt},
        {p.SilentCheck, &TSetting::SilentDefrag},
        {p.BatteryCheck, &TSetting::StopWhenBattary},
        {p.CheckBox_Exclude_largefile, &TSetting::EnableExclude},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.box->objectName().toStdString());
        const bool before = (*h.Saved()).*r.field;
        click(r.box);
        EXPECT_TRUE(p.SettingApplyBtn->isEnabled());
        EXPECT_EQ((*h.Saved()).*r.field, before);  // nothing saved before Apply
        click(p.SettingApplyBtn);
        EXPECT_FALSE(p.SettingApplyBtn->isEnabled());
        EXPECT_EQ((*h.Saved()).*r.field, !before);
        EXPECT_EQ(r.box->isChecked(), !before);
    }
    // Choosing a language enables Apply too; Apply stores the combo box's text.
    ASSERT_GE(p.ComboBox_Language->findText("Wide"), 0);
    p.ComboBox_Language->setCurrentIndex(p.ComboBox_Language->findText("Wide"));
    emit p.ComboBox_Language->activated(p.ComboBox_Language->currentIndex());
    EXPECT_TRUE(p.SettingApplyBtn->isEnabled());
    click(p.SettingApplyBtn);
    EXPECT_EQ(h.Saved()->Language, "Wide");
    // Apply also loads the language, so the object in memory has switched and not just the file.
    EXPECT_EQ(h.setting->FLanguage.LanguageName, "Wide");
}

// Cancel leaves the page without saving and without putting the controls back. The next entry
// refills them from the settings object, which discards the edit. OK saves before it returns to
// the first tile.
TEST(SettingsPages, CancelThenReEnteringShowsTheSavedStateAndOkReturnsToTheFirstTile) {
    TestHost h;
    h.Start();
    TSettingsPages& p = *h.ui;
    click(p.Label_option);
    const bool saved = p.TrayCheck->isChecked();
    click(p.TrayCheck);
    click(p.SettingCancelBtn);
    EXPECT_EQ(p.ShownPage(), "manualdefrag");
    EXPECT_TRUE(p.ImageDefragNow->isVisible());
    EXPECT_EQ(p.TrayCheck->isChecked(), !saved);  // the edit stays until the next apply
    click(p.OptionBtn);                           // the tile's caption reaches the page too
    EXPECT_EQ(p.ShownPage(), "Option");
    EXPECT_EQ(p.TrayCheck->isChecked(), saved);
    EXPECT_FALSE(p.SettingApplyBtn->isEnabled());

    click(p.TrayCheck);
    click(p.SettingOkBtn);
    EXPECT_EQ(p.ShownPage(), "manualdefrag");
    EXPECT_TRUE(p.ImageDefragNow->isVisible());
    EXPECT_FALSE(p.ImageOption->isVisible());
    EXPECT_EQ(h.Saved()->EnableTrayPrompt, !saved);

    // The automatic page's Cancel: the same way back, nothing saved.
    click(p.Label_AutoDefrag);
    // The box starts checked, so this click clears it, while the saved value has to stay true
    // after Cancel.
    click(p.EnableTidewellCheck);
    EXPECT_TRUE(p.AutoApplyBtn->isEnabled());
    click(p.AutoCancelBtn);
    EXPECT_EQ(p.ShownPage(), "manualdefrag");
    EXPECT_TRUE(h.Saved()->EnableTidewell);
    click(p.Label_AutoDefrag);
    EXPECT_TRUE(p.EnableTidewellCheck->isChecked());
    EXPECT_FALSE(p.AutoApplyBtn->isEnabled());
}

// A highlight shows while the pointer is on the tile or while the tile's page is open, so a leave
// event hides it for Schedule but not for DefragNow. The events are sent directly, without moving
// the real pointer.
TEST(SettingsPages, TileHighlightsFollowThePointerAndThePageShown) {
    TestHost h;
    h.Start();
    TSettingsPages& p = *h.ui;
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(p.Label_Schedule, &enter);
    EXPECT_TRUE(p.ImageSchedule->isVisible());
    QApplication::sendEvent(p.Label_Schedule, &leave);
    EXPECT_FALSE(p.ImageSchedule->isVisible());
    QApplication::sendEvent(p.Label_DefragNow, &leave);
    EXPECT_TRUE(p.ImageDefragNow->isVisible());  // its page is shown
    QApplication::sendEvent(p.Label_Donate, &enter);
    EXPECT_TRUE(p.ImageDonate->isVisible());
    QApplication::sendEvent(p.Label_Donate, &leave);
    EXPECT_FALSE(p.ImageDonate->isVisible());
    click(p.Label_Schedule);
    EXPECT_EQ(p.ShownPage(), "schedule");
    EXPECT_TRUE(p.ImageSchedule->isVisible());
    EXPECT_FALSE(p.ImageDefragNow->isVisible());
}

// The size slider's positions 0, 3 and 6 are stored as 100 * 1024, 1024 * 1024 and 10 * 1024 *
// 1024 KB. CPU positions 0 and 8 are stored as 20 and 100 percent, and the idle slider's position
// is the number of minutes itself.
TEST(SettingsPages, SliderBoundariesGiveTheirCaptionsAndStoredValues) {
    TestHost h;
    h.Start();
    TSettingsPages& p = *h.ui;
    const struct {
        QSlider* slider;
        int position;
        QCheckBox* caption;
        const char* captionEnd;
        std::int64_t stored;
        std::function<std::int64_t(const TSetting&)> field;
    } rows[] = {
        {p.TrackBar_Exclude_largefile, 6, p.CheckBox_Exclude_largefile, "larger than 10GB", 10485760,
         [](const TSetting& s) { return s.ExcludeSize; }},
        {p.TrackBar_Exclude_largefile, 0, p.CheckBox_Exclude_largefile, "larger than 100MB", 102400,
         [](const TSetting& s) { return s.ExcludeSize; }},
        {p.TrackBar_Exclude_largefile, 3, p.CheckBox_Exclude_largefile, "larger than 1GB", 1048576,
         [](const TSetting& s) { return s.ExcludeSize; }},
        {p.TrackBar_StopDefrag_CPUuage, 8, p.CheckBox_CpuLimit, "exceeds(%100)", 100,
         [](const TSetting& s) { return s.CpuLimitValue; }},
        {p.TrackBar_StopDefrag_CPUuage, 0, p.CheckBox_CpuLimit, "exceeds(%20)", 20,
         [](const TSetting& s) { return s.CpuLimitValue; }},
        {p.TrackBar_StartAuto_Time, 10, p.CheckBox_Start_AutoDefrag, "exceeds(10 minutes)", 10,
         [](const TSetting& s) { return s.AutoIdleTime; }},
        {p.TrackBar_StartAuto_Time, 1, p.CheckBox_Start_AutoDefrag, "exceeds(1 minutes)", 1,
         [](const TSetting& s) { return s.AutoIdleTime; }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.slider->objectName().toStdString() + " at " + std::to_string(r.position));
        // setValue emits valueChanged only when the position really changes. Successive rows for
        // one slider therefore use different positions; a repeated one would send no signal that
        // could enable Apply.
        r.slider->setValue(r.position);
        EXPECT_TRUE(r.caption->text().endsWith(r.captionEnd)) << r.caption->text().toStdString();
        // The size slider belongs to the options page and the other two to the automatic page,
        // each with its own Apply button. The pages need not be open, since click works on a
        // hidden button as long as it is enabled.
        r.slider == p.TrackBar_Exclude_largefile ? click(p.SettingApplyBtn) : click(p.AutoApplyBtn);
        EXPECT_EQ(r.field(*h.Saved()), r.stored);
    }
    // The slider's own ends.
    p.TrackBar_StartAuto_Time->setValue(0);
    // QSlider keeps its value within its range, so 0 becomes the minimum 1 here and 9 becomes the
    // maximum 8 below.
    EXPECT_EQ(p.TrackBar_StartAuto_Time->value(), 1);
    p.TrackBar_StopDefrag_CPUuage->setValue(9);
    EXPECT_EQ(p.TrackBar_StopDefrag_CPUuage->value(), 8);
}

// One long sequence in which later steps rely on earlier ones: the main switch ends up on and
// applied, both limits end up off, and choosing item 2 leaves the label visible for the last part.
TEST(SettingsPages, AutomaticPageHandlers) {
    TestHost h;
    h.Start();
    TSettingsPages& p = *h.ui;
    click(p.Label_AutoDefrag);
    QWidget* const dependants[] = {p.CheckBox_CpuLimit,          p.CheckBox_Start_AutoDefrag, p.Button_Optimal_Settings,
                                   p.ComboBox_AutoDefrag_Method, p.Label_Choosed_Volumes,     p.TrackBar_StopDefrag_CPUuage,
                                   p.TrackBar_StartAuto_Time};
    click(p.EnableTidewellCheck);  // off
    for (QWidget* w : dependants) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    click(p.EnableTidewellCheck);  // on again
    for (QWidget* w : dependants) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    // Settles the edits made by the two clicks above, so Apply starts out disabled and each box in
    // the loop has to enable it.
    click(p.AutoApplyBtn);
    for (QCheckBox* box : {p.CheckBox_CpuLimit, p.CheckBox_Start_AutoDefrag}) {
        click(box);
        EXPECT_TRUE(p.AutoApplyBtn->isEnabled());
        click(p.AutoApplyBtn);
        EXPECT_FALSE(p.AutoApplyBtn->isEnabled());
    }
    EXPECT_FALSE(h.Saved()->EnableCpuLimit);
    EXPECT_FALSE(h.Saved()->EnableAutoIdleTime);

    // Item 2 opens the chooser under the combo box and shows the label.
    p.ComboBox_AutoDefrag_Method->setCurrentIndex(2);
    emit p.ComboBox_AutoDefrag_Method->activated(2);
    EXPECT_TRUE(p.ChooseVolumeForm->isVisible());
    // The chooser is a window of its own, so the combo box's lower left corner is converted to
    // screen coordinates for the comparison.
    EXPECT_EQ(p.ChooseVolumeForm->pos(),
              p.ComboBox_AutoDefrag_Method->mapToGlobal(QPoint(0, p.ComboBox_AutoDefrag_Method->height())));
    EXPECT_TRUE(p.Label_Choosed_Volumes->isVisible());
    p.ChooseVolumeForm->close();

    // Optimal settings: 20 %, 5 minutes, item 0; the label keeps its visibility until an apply.
    p.TrackBar_StopDefrag_CPUuage->setValue(6);
    // Both sliders are first moved away from the optimal values, otherwise the button's effect
    // would not show.
    p.TrackBar_StartAuto_Time->setValue(9);
    click(p.Button_Optimal_Settings);
    EXPECT_EQ(p.TrackBar_StopDefrag_CPUuage->value(), 0);
    EXPECT_EQ(p.TrackBar_StartAuto_Time->value(), 5);
    EXPECT_EQ(p.ComboBox_AutoDefrag_Method->currentIndex(), 0);
    EXPECT_TRUE(p.Label_Choosed_Volumes->isVisible());
    click(p.AutoApplyBtn);
    // The apply sets the label's visibility from the method, and with item 0 the label is hidden.
    EXPECT_FALSE(p.Label_Choosed_Volumes->isVisible());
    const auto saved = h.Saved();
    EXPECT_EQ(saved->CpuLimitValue, 20);
    EXPECT_EQ(saved->AutoIdleTime, 5);
    EXPECT_EQ(saved->AutoDefragMethod, 0);
}

// The letters in the file, the checks in the list and the label are three forms of one choice. The
// file may hold the letters in another order: EC checks rows 0 and 2, and the label reads C before
// E.
TEST(SettingsPages, ChooserListsVolumesAndItsLabelNamesTheCheckedOnes) {
    TestHost h;
    h.Start("[Tidewell]\nAutoDefragMethod=2\nChooseVolumes=EC\n");
    TSettingsPages& p = *h.ui;
    QTreeWidget* list = p.ChooseVolumeForm->Listview_Choose_Volume;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // The height is 20 for each row plus 28, which gives 88 for three volumes.
    EXPECT_EQ(p.ChooseVolumeForm->height(), 20 * 3 + 28);
    EXPECT_EQ(list->topLevelItem(1)->text(1), "FAT32");
    EXPECT_EQ(list->topLevelItem(1)->text(2), "2.00G");
    // Applied: C and E checked, the label in row order with no final semicolon.
    EXPECT_EQ(p.Label_Choosed_Volumes->text(), "Choosed:  C:\\;E:\\");
    // isHidden is asked because the automatic page is not open; isVisible would be false whatever
    // the label's own state.
    EXPECT_FALSE(p.Label_Choosed_Volumes->isHidden());
    EXPECT_FALSE(p.ChooseVolumeForm->isVisible());

    // Unchecking everything and closing the popup (its deactivation) says None.
    p.ChooseVolumeForm->ShowAt(QPoint(10, 10));
    list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    list->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(p.AutoApplyBtn->isEnabled());
    p.ChooseVolumeForm->hide();
    EXPECT_EQ(p.Label_Choosed_Volumes->text(), "Choosed: None");
    list->topLevelItem(1)->setCheckState(0, Qt::Checked);
    click(p.AutoApplyBtn);
    // The file holds the bare letter, while the label shows the whole root with colon and
    // backslash.
    EXPECT_EQ(h.Saved()->ChooseVolumes, "D");
    EXPECT_EQ(p.Label_Choosed_Volumes->text(), "Choosed:  D:\\");
}

}  // namespace
}  // namespace tidewell::settingsui::test

namespace tidewell::settingsui::test {
namespace {

// Siblings on a page or in a group that overlap: a caption hidden under another control.
std::vector<std::string> overlaps(QWidget* parent) {
    // A child's geometry is measured from its parent, so its rectangle can be compared with those
    // of its siblings. Rectangles that merely touch do not intersect: columns 0 to 9 and 10 to 19
    // share no pixel.
    std::vector<std::string> found;
    const auto children = parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = 0; i < children.size(); ++i) {
        // Hidden controls may share a place with visible ones, and child windows such as a popup
        // have screen positions. Unnamed children are kept, so a name in the result can be empty.
        if (children[i]->isHidden() || children[i]->isWindow()) continue;
        for (int j = i + 1; j < children.size(); ++j) {
            if (children[j]->isHidden() || children[j]->isWindow()) continue;
            if (children[i]->geometry().intersects(children[j]->geometry()))
                found.push_back(children[i]->objectName().toStdString() + " / " + children[j]->objectName().toStdString());
        }
        found.insert(found.end(), overlaps(children[i]).begin(), overlaps(children[i]).end());
    }
    return found;
}

// Method 2 and an active schedule bring up the volumes label and the job's text, so the pages are
// measured with these extra captions in place. The wide language then puts longer texts through
// the re-layout.
TEST(SettingsPages, PagesInEveryLanguageHaveNoOverlappingControls) {
    TestHost h;
    h.Start("[Tidewell]\nAutoDefragMethod=2\n[Schedule]\nEnableSchedule=1\n");
    const std::string out = std::string(TIDEWELL_TEST_OUTPUT);
    std::filesystem::create_directories(out);
    for (const char* language : {"english", "Wide"}) {
        h.setting->Language = language;
        // The tile handlers are called directly to open the pages. The options page comes first,
        // and entering it applies the settings, which brings in the language just set.
        for (auto open :
             {&TSettingsPages::Label_optionClick, &TSettingsPages::Label_AutoDefragClick, &TSettingsPages::Label_ScheduleClick}) {
            (h.ui.get()->*open)();
            QWidget* page = h.pages->currentWidget();
            SCOPED_TRACE(std::string(language) + " " + page->objectName().toStdString());
            EXPECT_EQ(overlaps(page), std::vector<std::string>{});
            h.window->grab().save(QString::fromStdString(out + "/" + language + "-" + page->objectName().toStdString() + ".png"));
        }
    }
}

}  // namespace
}  // namespace tidewell::settingsui::test
