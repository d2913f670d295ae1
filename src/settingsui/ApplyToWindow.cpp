// ApplyToWindow: the configured language, the status words, the re-layout, every settings
// control, the logon and schedule jobs, the engines' large-file limit and the colours.
#include "settingsui/PSettingsPages.h"

#include "jobwright/Jobwright.h"
#include "platform/registry/RegistryStore.h"
#include "settingsui/MapColourTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <utility>

namespace tidewell::settingsui {

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Norvane\\Norvane Tidewell";
constexpr const char* kJapanVariant = "japan";

// Re-layout distances, in pixels.
constexpr int kTellFriendRightMargin = 32;
constexpr int kHeaderLinkGap = 20;
constexpr int kShutdownCheckExtra = 16;
constexpr int kShutdownImageGap = 2;
constexpr int kNumberGap = 5;
// Measured from the left edge of the total number, not from its right edge, so the fragmented
// label does not shift when the number gets more digits.
constexpr int kFragmentedLabelOffset = 50;
constexpr int kLanguageComboGap = 20;
constexpr int kConfigButtonExtra = 20;
constexpr int kComboExtra = 25;
// The x position of the combo box's right edge; its left edge follows from the fitted width.
constexpr int kAutoMethodRight = 582;
constexpr int kTotalsLineSlack = 180;
constexpr int kUsageValueGap = 10;

// Draws the 16 by 16 status icon: a white tick on a green disc when ok, otherwise a black
// exclamation mark on an amber triangle. The transparent fill must come first because a new
// QPixmap has undefined contents.
QPixmap statusPicture(bool ok) {
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    if (ok) {
        p.setBrush(QColor(0x2e, 0xa0, 0x43));
        p.setPen(Qt::NoPen);
        p.drawEllipse(1, 1, 14, 14);
        p.setPen(QPen(Qt::white, 2));
        p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 11), QPointF(11.5, 5)}));
    } else {
        p.setBrush(QColor(0xf0, 0xb4, 0x1c));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(8, 1), QPointF(15, 15), QPointF(1, 15)}));
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 10));
        p.drawPoint(QPointF(8, 12.5));
    }
    return picture;
}

// The first x past the widget, one more than QRect::right() would give. Positions are relative to
// the parent, so the helpers suit widgets that share one.
int right(const QWidget* w) { return w->x() + w->width(); }
void setX(QWidget* w, int x) { w->move(x, w->y()); }
void setY(QWidget* w, int y) { w->move(w->x(), y); }

// A label sizes itself to its caption, as the form's labels do after translation.
QWidget* sized(QWidget* w) {
    // Labels with word wrap keep their width, since adjustSize could reflow their text; other
    // widgets pass through unchanged.
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap()) label->adjustSize();
    return w;
}

QString captionOf(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    return {};
}

}  // namespace

int TextWidthOf(const QFont& font, const QString& text) { return QFontMetrics(font).horizontalAdvance(text); }

// What the style draws around a text of that width (frame, padding, the arrow); the fixed
// extras of the layout rules are kept as the least, so no caption is ever clipped.
int styleExtra(QWidget* w, QStyle::ContentsType type, int textWidth) {
    // Asks the style for the full size around the text and subtracts the text again: if it answers
    // 92 for a text of 60, the extra is 32.
    QSize contents(textWidth, w->fontMetrics().height());
    QSize full;
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        full = combo->style()->sizeFromContents(type, &option, contents, combo);
    } else {
        QStyleOptionButton option;
        option.initFrom(w);
        full = w->style()->sizeFromContents(type, &option, contents, w);
    }
    return full.width() - textWidth;
}

// Makes the combo box wide enough for its longest entry and keeps its height. A null or empty
// combo box is left as it is, which lets ApplyRelayout pass the result of a failed lookup. With a
// widest entry of 80 and a style extra of 32, the width is 112; with an extra of 10 it is 105,
// from kComboExtra.
void FitComboWidth(QComboBox* combo) {
    if (!combo || combo->count() == 0) return;
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, TextWidthOf(combo->font(), combo->itemText(i)));
    combo->resize(widest + std::max(kComboExtra, styleExtra(combo, QStyle::CT_ComboBox, widest)), combo->height());
}

QString FormatSizeMB(int megabytes) {
    // Integer division gives whole gigabytes: 512 reads "512MB", 1024 reads "1GB" and 1536 also
    // reads "1GB".
    return megabytes >= 1024 ? QString::number(megabytes / 1024) + "GB" : QString::number(megabytes) + "MB";
}

// Reads the registry anew at each call. A missing value counts as an empty variant, and the
// callers compare the text exactly, including its case.
std::string DistributionVariant() {
    return platform::registry::readString(platform::registry::Hive::LocalMachine, kProductKey, "custom").value_or("");
}

// Places the controls from the widths of their current captions, so it has to run after a language
// change. The rules build on one another: a widget is sized before its neighbour is placed against
// it. Controls looked up by name may be missing, and the rules that need them are then skipped;
// the class's own controls are used unchecked.
void TSettingsPages::ApplyRelayout() {
    const bool japan = DistributionVariant() == kJapanVariant;
    // Measure with the fonts the controls will be drawn in, also before the window is shown.
    if (FHost.Window) FHost.Window->ensurePolished();
    QWidget* tellFriend = Control("Label_Tell_Friend");
    QWidget* checkUpdate = Control("LabelCheckUpdate");
    QWidget* feedBack = Control("LabelFeedBack");
    // Labels take their caption's width first; every rule below reads widths after that.
    for (const char* name : {"Label_Tell_Friend", "LabelCheckUpdate", "LabelFeedBack", "LabelTotalFiles", "LabelFragmentedFiles",
                             "Label_language", "LabelDiskPerform", "LabelCpuUsage"})
        if (QWidget* w = Control(name)) sized(w);
    // The header links are chained from the right edge leftwards. With a window frame of 800 and
    // widths of 90, 100 and 70, they land at 800 - 90 - 32 = 678, then 678 - 100 - 20 = 558, then
    // 558 - 70 - 20 = 468.
    if (tellFriend && FHost.Window)
        setX(tellFriend, FHost.Window->frameGeometry().width() - tellFriend->width() - kTellFriendRightMargin);
    if (checkUpdate && tellFriend) setX(checkUpdate, tellFriend->x() - checkUpdate->width() - kHeaderLinkGap);
    if (japan)
        for (const char* name : {"Label_version", "Label_Tell_Friend", "LabelCheckUpdate", "LabelFeedBack"})
            if (QWidget* w = Control(name)) w->setVisible(false);
    if (feedBack && checkUpdate) setX(feedBack, checkUpdate->x() - feedBack->width() - kHeaderLinkGap);

    // When the host lays out the manual page itself, shutdown stays null and totals stays false,
    // so the rules for that page's rows are skipped as a whole.
    const bool manualRows = !FHost.LaysOutManualPage;
    QWidget* shutdown = manualRows ? Control("CheckBox_auto_shutdown") : nullptr;
    QWidget* bevel = Control("DiskBevel");
    if (shutdown) {
        shutdown->resize(TextWidthOf(shutdown->font(), captionOf(shutdown)) + kShutdownCheckExtra, shutdown->height());
        // Aligns the right edge with that of the bevel, which needs the new width from the line
        // before; the image then goes to the left of the check box.
        if (bevel) setX(shutdown, right(bevel) - shutdown->width());
        if (QWidget* image = Control("Image_Main_Shutdown")) setX(image, shutdown->x() - image->width() - kShutdownImageGap);
    }
    QWidget* totalLabel = Control("LabelTotalFiles");
    QWidget* totalNumber = Control("TotalFilesDirs");
    QWidget* fragLabel = Control("LabelFragmentedFiles");
    QWidget* fragNumber = Control("FragmentedFilesDir");
    const bool totals = manualRows && totalLabel && totalNumber && fragLabel && fragNumber;
    auto totalsInOneRowX = [&] {
        setX(totalNumber, right(totalLabel) + kNumberGap);
        // With the total label ending at 70, its number starts at 75 and the fragmented label at
        // 125, whatever the number's width.
        setX(fragLabel, totalNumber->x() + kFragmentedLabelOffset);
        setX(fragNumber, right(fragLabel) + kNumberGap);
    };
    if (totals) totalsInOneRowX();
    if (QWidget* language = Control("Label_language")) setX(ComboBox_Language, right(language) + kLanguageComboGap);
    const int configText = TextWidthOf(ScheduleConfigBtn->font(), ScheduleConfigBtn->text());
    ScheduleConfigBtn->resize(
        configText + std::max(kConfigButtonExtra, styleExtra(ScheduleConfigBtn, QStyle::CT_PushButton, configText)),
        ScheduleConfigBtn->height());
    for (QComboBox* combo : {manualRows ? qobject_cast<QComboBox*>(Control("ComboBox_FastOrOptDefrag")) : nullptr,
                             ComboBox_Action, ComboBox_Language, ComboBox_AutoDefrag_Method})
        FitComboWidth(combo);
    // Must follow FitComboWidth: a fitted width of 150 puts the left edge at 582 - 150 = 432, and
    // the chosen-volumes label takes the same x.
    setX(ComboBox_AutoDefrag_Method, kAutoMethodRight - ComboBox_AutoDefrag_Method->width());
    setX(Label_Choosed_Volumes, ComboBox_AutoDefrag_Method->x());

    if (totals && bevel && shutdown) {
        const QFont font = totalLabel->font();
        const int l = TextWidthOf(font, captionOf(totalLabel));
        const int n = TextWidthOf(font, captionOf(fragLabel));
        const int p = TextWidthOf(font, captionOf(shutdown));
        // Caption widths of 80, 110 and 140 need 80 + 110 + 140 + 180 = 510 pixels. A bevel of 509
        // therefore gets two rows, and one of 510 still gets a single row.
        if (bevel->width() < l + n + p + kTotalsLineSlack) {
            // Two rows: the totals above the fragmented count, the two numbers in a column.
            setY(totalLabel, fragLabel->y() - fragLabel->height());
            setY(totalNumber, totalLabel->y());
            // The order matters here: the fragmented label moves to the left column, its number
            // follows the label's new right edge, and the total number then copies that x to form
            // the column.
            setX(fragLabel, totalLabel->x());
            setX(fragNumber, right(fragLabel) + kNumberGap);
            setX(totalNumber, fragNumber->x());
        } else {
            // One row, centred on the shutdown check box.
            const int y = shutdown->y() + shutdown->height() / 2 - totalLabel->height() / 2;
            for (QWidget* w : {totalLabel, totalNumber, fragLabel, fragNumber}) setY(w, y);
            totalsInOneRowX();
        }
    }
    if (QWidget* io = Control("ioratiolabel"); io && Control("LabelDiskPerform"))
        setX(io, right(Control("LabelDiskPerform")) + kUsageValueGap);
    if (QWidget* cpu = Control("Label_cpuusage"); cpu && Control("LabelCpuUsage"))
        setX(cpu, right(Control("LabelCpuUsage")) + kUsageValueGap);
}

// Brings the logon job in line with the setting on each apply. The string from ProgramPath() is a
// temporary that lives until the call ends, so its c_str() must not be kept in a variable.
void TSettingsPages::ApplyStartWithWindows() {
    // Linux counts as "Vista or later": the logon job serves, never the Run value.
    if (FSetting.StartWithWindows)
        NewTaskAtLogOn(kLogonJob, ProgramPath().c_str(), u"/StartUp");
    else
        DeleteTask(kLogonJob);
}

void TSettingsPages::ApplySchedule() {
    const TSetting& s = FSetting;
    ScheduleCheck->setChecked(s.EnableSchedule);  // setChecked does not run the click handler
    ComboBox_Action->setCurrentIndex(s.DefragType);
    for (QWidget* w : std::initializer_list<QWidget*>{ScheduleConfigBtn, scheduletimelabel, ComboBox_Action})
        w->setEnabled(s.EnableSchedule);
    // With the schedule off, the job is removed and its time cleared. The rows of the schedule
    // list keep their check marks, because the function returns before reaching them.
    if (!s.EnableSchedule) {
        DeleteTask(kScheduleJob);
        scheduletimelabel->clear();
        return;
    }
    // The job is created only when it is missing, so an existing one keeps its time through later
    // applies. The label is filled afterwards and thus also shows the time of a new job.
    if (IsTaskExist(kScheduleJob) == 0) {
        const QDate today = QDate::currentDate();
        NewTaskWeekly(kScheduleJob, ProgramPath().c_str(), u"/Schedule", JOBWRIGHT_EVERY_WEEK, JOBWRIGHT_CATCH_UP, today.year(),
                      today.month(), today.day(), 22, 0);
    }
    scheduletimelabel->setText(QString::fromUtf16(GetTaskTime(kScheduleJob)));
    ComboBox_Action->setCurrentIndex(s.DefragType);
    QTreeWidget* list = FHost.ScheduleList;
    if (!list) return;
    // The setting holds one character per volume, so "CD" ticks the first row starting with C and
    // the first starting with D. A letter without a row is passed over, and rows that are not
    // named keep their state.
    for (const char letter : s.scheduledisk) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = list->topLevelItem(i);
            if (!row->text(0).startsWith(QChar(letter), Qt::CaseSensitive)) continue;
            row->setCheckState(0, Qt::Checked);
            // Takes the text from the action combo box, which is why its index is set before this
            // loop.
            row->setText(3, ComboBox_Action->currentText());
            break;
        }
    }
}

// Pushes the settings into the window, the jobs and the host's callbacks; ReadFromWindow is the
// opposite direction. The language comes first because captions, status words and measured widths
// depend on it. A few settings are corrected on the way, such as an out-of-range method. The
// host's callbacks are optional and are tested before use, as calling an empty std::function
// throws.
void TSettingsPages::ApplyToWindow() {
    TSetting& s = FSetting;
    // The earlier value is put back at the end, so a nested call does not clear the flag for the
    // outer one. A return added in between would leave it set.
    const bool wasApplying = FApplying;
    FApplying = true;
    // 1-2: language and status words.
    s.FLanguage.SelectLanguage(s.Language);
    ChooseVolumeForm->Translate(s.FLanguage);
    s.FillStatusTexts();
    // 3: re-layout for the new caption widths, then the method description.
    ApplyRelayout();
    if (FHost.RefreshMethodIntroduction) FHost.RefreshMethodIntroduction();
    // 4-5.
    AutoLoadCheck->setChecked(s.StartWithWindows);
    ApplyStartWithWindows();
    BatteryCheck->setChecked(s.StopWhenBattary);
    SilentCheck->setChecked(s.SilentDefrag);
    // 6: the "japan" distribution never checks for updates.
    if (DistributionVariant() == kJapanVariant) {
        // Has to precede the setChecked call below, so that the check box shows the corrected
        // value.
        s.AutoCheckUpdate = false;
        AutoUpdateCheck->setEnabled(false);
    }
    // 7-8.
    AutoUpdateCheck->setChecked(s.AutoCheckUpdate);
    CloseSetCheck->setChecked(s.CloseMinimize);
    TrayCheck->setChecked(s.EnableTrayPrompt);
    CheckBox_Exclude_largefile->setChecked(s.EnableExclude);
    const auto& sizes = TSetting::ExcludeSizeTable;
    // ExcludeSize is in kilobytes and the table in megabytes: 524288 / 1024 looks for 512. If the
    // table has no such entry, the slider stays where it is.
    if (auto it = std::find(sizes.begin(), sizes.end(), s.ExcludeSize / 1024); it != sizes.end())
        TrackBar_Exclude_largefile->setValue(static_cast<int>(it - sizes.begin()));
    // Called directly because a QSlider sends no change signal when its value stays the same, and
    // the caption may still need the new language. It also enables the Apply button, which the
    // page's click handlers disable again afterwards.
    TrackBar_Exclude_largefileChange();
    // 9: the engines' large-file limit, in bytes.
    if (FHost.SetSizeLimit) FHost.SetSizeLimit(s.EnableExclude ? s.ExcludeSize * 1024 : 0);
    // 10: the automatic mode.
    EnableTidewellCheck->setChecked(s.EnableTidewell);
    autoimg->setPixmap(statusPicture(s.EnableTidewell));
    autoimglabel->setText(s.EnableTidewell ? Text("AutoDefragActive", "Auto Defrag is active")
                                           : Text("AutoDefragDisable", "Auto Defrag is disable"));
    // Reads the state from EnableTidewellCheck, so that box must be set before this call.
    ApplyAutoEnabled();
    if (s.AutoDefragMethod < 0 || s.AutoDefragMethod > 2) s.AutoDefragMethod = 0;
    ComboBox_AutoDefrag_Method->setCurrentIndex(s.AutoDefragMethod);
    Label_Choosed_Volumes->setVisible(s.AutoDefragMethod == 2);
    // 11-12: the sliders clamp the positions to their ranges.
    CheckBox_CpuLimit->setChecked(s.EnableCpuLimit);
    // Turns the percentage into a slider position: 50 gives 3 and 20 gives 0. A stored 0 would
    // give -2, which the slider raises to its minimum.
    TrackBar_StopDefrag_CPUuage->setValue(s.CpuLimitValue / 10 - 2);
    TrackBar_StopDefrag_CPUuageChange();
    CheckBox_Start_AutoDefrag->setChecked(s.EnableAutoIdleTime);
    TrackBar_StartAuto_Time->setValue(s.AutoIdleTime);
    TrackBar_StartAuto_TimeChange();
    // 13: the volume chooser.
    {
        QTreeWidget* list = ChooseVolumeForm->Listview_Choose_Volume;
        // Without the blocker, every changed check mark would make the form emit ListClicked while
        // the list is half rebuilt. The label is therefore rebuilt explicitly after the loops.
        const QSignalBlocker quiet(list);
        // Clears the old ticks first, so that volumes dropped from the setting do not stay chosen.
        for (int i = 0; i < list->topLevelItemCount(); ++i) list->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        for (const char letter : s.ChooseVolumes) {
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QTreeWidgetItem* row = list->topLevelItem(i);
                if (!row->text(0).startsWith(QChar(letter), Qt::CaseSensitive)) continue;
                row->setCheckState(0, Qt::Checked);
                break;
            }
        }
        RebuildChoosedLabel();
        ChooseVolumeForm->close();
    }
    // 14: the schedule page and its job.
    ApplySchedule();
    // 15: the language list.
    ComboBox_Language->clear();
    for (const auto& name : s.FLanguage.Languages) ComboBox_Language->addItem(QString::fromStdString(name));
    // Adding the first entry to an empty combo box selects it, so the selection is cleared. If the
    // language is not in the list, the text stays empty and ReadFromWindow keeps the stored name.
    ComboBox_Language->setCurrentIndex(-1);
    for (int i = 0; i < ComboBox_Language->count(); ++i)
        if (ComboBox_Language->itemText(i).compare(QString::fromStdString(s.Language), Qt::CaseInsensitive) == 0) {
            ComboBox_Language->setCurrentIndex(i);
            break;
        }
    // 16-17: legend and map colours.
    if (FHost.SetLegendColor)
        for (int tag = 1; tag <= 8; ++tag) FHost.SetLegendColor(tag, s.color[tag]);
    if (FHost.SetMapColor) {
        // Two rows of the table share legend colour 5, so one legend entry colours two map
        // categories. The repaint waits until the whole table has been sent.
        for (const auto& row : kMapColourRows) FHost.SetMapColor(s.color[row.LegendIndex], row.Category);
        if (FHost.RepaintMaps) FHost.RepaintMaps();
    }
    FApplying = wasApplying;
}

}  // namespace tidewell::settingsui
