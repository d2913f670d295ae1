// The handlers of the tiles and the settings pages, and ReadFromWindow.
#include "settingsui/PSettingsPages.h"

#include "jobwright/Jobwright.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QEvent>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTreeWidget>

namespace tidewell::settingsui {

namespace {

// The first character of every checked row's caption, in row order.
std::string firstCharactersOfChecked(const QTreeWidget* list) {
    std::string letters;
    // Without a list the result is empty. Rows "C:\" and "D:\" give "CD", the form that
    // ApplyToWindow and ApplySchedule match against the rows again.
    if (!list) return letters;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked && !row->text(0).isEmpty()) letters += row->text(0).left(1).toStdString();
    }
    return letters;
}

}  // namespace

QString TSettingsPages::Text(const char* key, const char* def) const {
    return QString::fromStdString(FSetting.FLanguage.ReadText("M", key, def));
}

QString TSettingsPages::ShownPage() const {
    return FHost.PageControl && FHost.PageControl->currentWidget() ? FHost.PageControl->currentWidget()->objectName() : QString();
}

// Shows one highlight, hides the other four and remembers the shown one for TileMouseLeave. If no
// page has the given name, the current page stays while the highlight still changes.
void TSettingsPages::ShowPage(const QString& name, QLabel* highlight) {
    for (QLabel* h : {ImageDefragNow, ImageAutoDefrag, ImageSchedule, ImageOption, ImageDonate}) h->setVisible(h == highlight);
    FShownHighlight = highlight;
    if (QWidget* page = Page(name)) FHost.PageControl->setCurrentWidget(page);
}

// --- Tiles ---------------------------------------------------------------------------------

void TSettingsPages::Label_DefragNowClick() { ShowPage("manualdefrag", ImageDefragNow); }

// Reloads the controls from the settings, which drops edits that were not saved. The button is
// disabled last because the slider handlers that ApplyToWindow runs enable it.
void TSettingsPages::Label_AutoDefragClick() {
    ShowPage("autodefrag", ImageAutoDefrag);
    ApplyAll();
    AutoApplyBtn->setEnabled(false);
}

void TSettingsPages::Label_ScheduleClick() { ShowPage("schedule", ImageSchedule); }

void TSettingsPages::Label_optionClick() {
    ShowPage("Option", ImageOption);
    ApplyAll();
    SettingApplyBtn->setEnabled(false);
}

// Returns null for a label that is no tile, so the enter and leave handlers can be called for
// whichever label the event filter sees.
static QLabel* highlightOf(TSettingsPages& p, QLabel* mouse) {
    if (mouse == p.Label_DefragNow) return p.ImageDefragNow;
    if (mouse == p.Label_AutoDefrag) return p.ImageAutoDefrag;
    if (mouse == p.Label_Schedule) return p.ImageSchedule;
    if (mouse == p.Label_option) return p.ImageOption;
    if (mouse == p.Label_Donate) return p.ImageDonate;
    return nullptr;
}

void TSettingsPages::TileMouseEnter(QLabel* mouseLabel) {
    if (QLabel* h = highlightOf(*this, mouseLabel)) h->setVisible(true);
}

void TSettingsPages::TileMouseLeave(QLabel* mouseLabel) {
    QLabel* h = highlightOf(*this, mouseLabel);
    // The highlight of the shown page stays on when the mouse leaves. ImageDonate is hidden
    // regardless, as its tile opens a callback and not a page.
    if (h && (h == ImageDonate || h != FShownHighlight)) h->setVisible(false);
}

// Turns mouse releases on the watched widgets into the click handlers and consumes them by
// returning true; a release elsewhere goes to the base class. Enter and Leave are acted on but
// still passed along. label is null for watched widgets that are not labels, such as a button.
bool TSettingsPages::eventFilter(QObject* watched, QEvent* event) {
    auto* label = qobject_cast<QLabel*>(watched);
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonRelease) {
        if (watched == Label_DefragNow)
            Label_DefragNowClick();
        else if (watched == Label_AutoDefrag)
            Label_AutoDefragClick();
        else if (watched == Label_Schedule)
            Label_ScheduleClick();
        else if (watched == Label_option || watched == OptionBtn || watched == PanelOption)
            Label_optionClick();
        else if (watched == Label_Donate) {
            // The release is consumed even if the host has set no callback.
            if (FHost.CompanionTileClick) FHost.CompanionTileClick();
        } else if (watched == scheduletimelabel && scheduletimelabel->isEnabled())
            scheduletimelabelClick();
        else
            return QObject::eventFilter(watched, event);
        return true;
    }
    if (label && type == QEvent::Enter) TileMouseEnter(label);
    if (label && type == QEvent::Leave) TileMouseLeave(label);
    return QObject::eventFilter(watched, event);
}

// --- Options page --------------------------------------------------------------------------

void TSettingsPages::OptionControlClick() { SettingApplyBtn->setEnabled(true); }

void TSettingsPages::TrackBar_Exclude_largefileChange() {
    RefreshExcludeCaption();
    SettingApplyBtn->setEnabled(true);
}

void TSettingsPages::SettingApplyBtnClick() {
    // Saving comes before disabling, since applying the settings runs slider handlers that enable
    // the button again.
    SaveAndApply();
    SettingApplyBtn->setEnabled(false);
}

void TSettingsPages::SettingOkBtnClick() {
    SaveAndApply();
    Label_DefragNowClick();
}

// Restores nothing itself: the edits stay in the controls until the settings are loaded into them
// again, as happens when the page is opened from its tile.
void TSettingsPages::SettingCancelBtnClick() { Label_DefragNowClick(); }

// --- Automatic page ------------------------------------------------------------------------

void TSettingsPages::ApplyAutoEnabled() {
    const bool on = EnableTidewellCheck->isChecked();
    // AutoApplyBtn is not in this list, so switching the automatic mode off can still be applied.
    for (QWidget* w : std::initializer_list<QWidget*>{CheckBox_CpuLimit, CheckBox_Start_AutoDefrag, Button_Optimal_Settings,
                                                      ComboBox_AutoDefrag_Method, Label_Choosed_Volumes,
                                                      TrackBar_StopDefrag_CPUuage, TrackBar_StartAuto_Time})
        w->setEnabled(on);
}

void TSettingsPages::EnableTidewellCheckClick() {
    AutoApplyBtn->setEnabled(true);
    ApplyAutoEnabled();
}

void TSettingsPages::AutoCheckClick() { AutoApplyBtn->setEnabled(true); }

void TSettingsPages::RefreshCpuCaption() {
    // The slider position is an index into the table, and at() throws if the slider's range goes
    // beyond the table's end.
    const int percent = TSetting::CpuLimitTable.at(static_cast<size_t>(TrackBar_StopDefrag_CPUuage->value()));
    const QString format = Text("CpuLimit", "Pause Auto Defrag when resource usage exceeds(%%%d)");
    // The text serves as a printf format, so a translation must keep exactly one %d and write a
    // literal percent sign as %%. With 50, the default text ends in "exceeds(%50)".
    CheckBox_CpuLimit->setText(QString::asprintf(format.toUtf8().constData(), percent));
}

void TSettingsPages::RefreshIdleCaption() {
    const QString format = Text("StartAutoDefrag", "Start Auto Defrag when system idle exceeds(%d minutes)");
    // Here the slider value is the number of minutes itself, without a table in between.
    CheckBox_Start_AutoDefrag->setText(QString::asprintf(format.toUtf8().constData(), TrackBar_StartAuto_Time->value()));
}

void TSettingsPages::RefreshExcludeCaption() {
    const int megabytes = TSetting::ExcludeSizeTable.at(static_cast<size_t>(TrackBar_Exclude_largefile->value()));
    // The size is appended and not formatted in, so this text needs no placeholder.
    CheckBox_Exclude_largefile->setText(Text("ExcludeLargefile", "Exclude large files to defrag,Exclude files larger than") +
                                        " " + FormatSizeMB(megabytes));
}

void TSettingsPages::TrackBar_StopDefrag_CPUuageChange() {
    RefreshCpuCaption();
    // Both Apply buttons are enabled, also when ApplyToWindow calls this handler directly to
    // refresh the caption.
    AutoApplyBtn->setEnabled(true);
    SettingApplyBtn->setEnabled(true);
}

void TSettingsPages::TrackBar_StartAuto_TimeChange() {
    RefreshIdleCaption();
    AutoApplyBtn->setEnabled(true);
    SettingApplyBtn->setEnabled(true);
}

void TSettingsPages::ComboBox_AutoDefrag_MethodChange() {
    const bool chosen = ComboBox_AutoDefrag_Method->currentIndex() == 2;
    if (chosen) {
        // Maps the combo box's lower left corner to screen coordinates, so that the popup opens
        // right beneath it.
        ChooseVolumeForm->ShowAt(ComboBox_AutoDefrag_Method->mapToGlobal(QPoint(0, ComboBox_AutoDefrag_Method->height())));
    }
    Label_Choosed_Volumes->setVisible(chosen);
    AutoApplyBtn->setEnabled(true);
}

void TSettingsPages::Button_Optimal_SettingsClick() {
    // Position 0 stands for the first entry of CpuLimitTable, not for zero percent, whereas the 5
    // below is in minutes. Nothing is saved until Apply is pressed.
    TrackBar_StopDefrag_CPUuage->setValue(0);
    TrackBar_StartAuto_Time->setValue(5);
    ComboBox_AutoDefrag_Method->setCurrentIndex(0);
    AutoApplyBtn->setEnabled(true);
}

void TSettingsPages::AutoApplyBtnClick() {
    SaveAndApply();
    AutoApplyBtn->setEnabled(false);
}

void TSettingsPages::AutoCancelBtnClick() { Label_DefragNowClick(); }

void TSettingsPages::RebuildChoosedLabel() {
    QString joined = " ";
    for (const QString& caption : ChooseVolumeForm->CheckedCaptions()) joined += caption + ";";
    // Removes the last semicolon or, when no volume is checked, the initial space, which leaves
    // the empty string that selects "None". Two volumes turn " C:\;D:\;" into " C:\;D:\".
    joined.chop(1);
    const QString choosed = Text("Choosed", "Choosed:");
    Label_Choosed_Volumes->setText(joined.isEmpty() ? choosed + " " + Text("None", "None") : choosed + " " + joined);
    Label_Choosed_Volumes->update();
}

void TSettingsPages::ChooserDeactivate() {
    RebuildChoosedLabel();
    ChooseVolumeForm->close();
}

// --- Schedule page -------------------------------------------------------------------------

std::u16string TSettingsPages::ProgramPath() const {
    // A path given by the host takes precedence over that of the running executable.
    QString path = FHost.ProgramPath.isEmpty() ? QCoreApplication::applicationFilePath() : FHost.ProgramPath;
    return path.toStdU16String();
}

// Ticking creates the job if it is missing, so that its time can be shown at once. Unticking just
// disables the controls here; SaveAndApply then stores the new state, and ApplySchedule deletes
// the job.
void TSettingsPages::ScheduleCheckClick() {
    if (ScheduleCheck->isChecked()) {
        if (IsTaskExist(kScheduleJob) == 0) {
            const QDate today = QDate::currentDate();
            NewTaskWeekly(kScheduleJob, ProgramPath().c_str(), u"/Schedule", JOBWRIGHT_EVERY_WEEK, JOBWRIGHT_CATCH_UP,
                          today.year(), today.month(), today.day(), 22, 0);
        }
        scheduletimelabel->setEnabled(true);
        scheduletimelabel->setText(QString::fromUtf16(GetTaskTime(kScheduleJob)));
        ScheduleConfigBtn->setEnabled(true);
    } else {
        scheduletimelabel->setEnabled(false);
        ScheduleConfigBtn->setEnabled(false);
    }
    SaveAndApply();
}

void TSettingsPages::scheduletimelabelClick() {
    EditTask(kScheduleJobEdit);
    // The time belongs to the job and is not among the values ReadFromWindow collects, so the
    // label is read back after editing.
    scheduletimelabel->setText(QString::fromUtf16(GetTaskTime(kScheduleJobEdit)));
    SaveAndApply();
}

void TSettingsPages::ScheduleConfigBtnClick() { scheduletimelabelClick(); }

void TSettingsPages::ComboBox_ActionChange() { SaveAndApply(); }

void TSettingsPages::ScheduleListClick() {
    // Tests the stored setting, not the check box; with the schedule off, a click changes the list
    // but saves nothing.
    if (FSetting.EnableSchedule) SaveAndApply();
}

// --- Controls -> settings ------------------------------------------------------------------

void TSettingsPages::ReadFromWindow() {
    // Collects the controls of all the settings pages, not just those of the page whose button was
    // pressed, so a pending edit elsewhere is saved too.
    TSetting& s = FSetting;
    s.StartWithWindows = AutoLoadCheck->isChecked();
    s.StopWhenBattary = BatteryCheck->isChecked();
    s.SilentDefrag = SilentCheck->isChecked();
    s.AutoCheckUpdate = AutoUpdateCheck->isChecked();
    s.CloseMinimize = CloseSetCheck->isChecked();
    s.EnableTrayPrompt = TrayCheck->isChecked();
    s.EnableExclude = CheckBox_Exclude_largefile->isChecked();
    // Table megabytes become kilobytes, with the cast to 64 bits made before multiplying: 2048
    // gives 2097152.
    s.ExcludeSize =
        static_cast<std::int64_t>(TSetting::ExcludeSizeTable.at(static_cast<size_t>(TrackBar_Exclude_largefile->value()))) * 1024;
    s.EnableTidewell = EnableTidewellCheck->isChecked();
    s.EnableCpuLimit = CheckBox_CpuLimit->isChecked();
    s.CpuLimitValue = TSetting::CpuLimitTable.at(static_cast<size_t>(TrackBar_StopDefrag_CPUuage->value()));
    s.EnableAutoIdleTime = CheckBox_Start_AutoDefrag->isChecked();
    s.AutoIdleTime = TrackBar_StartAuto_Time->value();
    // The index can be -1 when nothing is selected; ApplyToWindow turns such a value into 0.
    s.AutoDefragMethod = ComboBox_AutoDefrag_Method->currentIndex();
    s.ChooseVolumes = firstCharactersOfChecked(ChooseVolumeForm->Listview_Choose_Volume);
    s.EnableSchedule = ScheduleCheck->isChecked();
    s.DefragType = ComboBox_Action->currentIndex();
    s.scheduledisk = firstCharactersOfChecked(FHost.ScheduleList);
    // An empty text means that no listed language is selected, and then the stored name must
    // survive.
    if (!ComboBox_Language->currentText().isEmpty()) s.Language = ComboBox_Language->currentText().toStdString();
    if (FHost.LegendColor)
        for (int tag = 1; tag <= 8; ++tag) s.color[tag] = FHost.LegendColor(tag);
}

// A host that supplies its own ApplyToWindow replaces the built-in one and has to call that itself
// if it still wants its steps.
void TSettingsPages::ApplyAll() {
    if (FHost.ApplyToWindow)
        FHost.ApplyToWindow();
    else
        ApplyToWindow();
}

// The order is essential: applying writes the settings into the controls, so doing it before
// ReadFromWindow would overwrite what the user has just entered. Corrections made while applying
// come after this Save.
void TSettingsPages::SaveAndApply() {
    ReadFromWindow();
    FSetting.Save();
    ApplyAll();
}

}  // namespace tidewell::settingsui
