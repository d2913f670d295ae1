#pragma once
// The settings side of the main window: the five tiles, the options page, the options group
// of the automatic page, the volume chooser and the schedule page, with every handler, and
// the two directions between the controls and the settings object: ReadFromWindow
// (controls -> settings) and ApplyToWindow (settings, language and layout -> windows).
//
// Every change reaches config.ini the same way: ReadFromWindow, Save, ApplyToWindow.

#include "settings/Setting.h"
#include "settingsui/PChooseVolume.h"
#include "settingsui/SettingsHost.h"

#include <QLabel>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QSlider;
class QTreeWidgetItem;

namespace tidewell::settingsui {

/// A label that draws its text cut with an ellipsis at its end; text() stays whole.
class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override;
};

/// The width in pixels of `text` drawn in `font`.
int TextWidthOf(const QFont& font, const QString& text);
/// Sets the combo box's width to its widest item + 25; an empty combo box keeps its width.
void FitComboWidth(QComboBox* combo);
/// "100MB" .. "10GB": n div 1024 followed by "GB" from 1024 MB on, else n followed by "MB".
QString FormatSizeMB(int megabytes);

/// The distribution variant read from the registry store ("custom" under HKEY_LOCAL_MACHINE
/// "SOFTWARE\Norvane\Norvane Tidewell"); empty when missing or unreadable.
std::string DistributionVariant();

/// The weekly job and the logon job as the program names them.
inline constexpr const char16_t* kScheduleJob = u"Tidewell.job";
inline constexpr const char16_t* kScheduleJobEdit = u"tidewell.job";
inline constexpr const char16_t* kLogonJob = u"AutoTidewell.job";

class TSettingsPages : public QObject {
    Q_OBJECT
public:
    /// Builds the tiles and the controls into the host's pages and creates the chooser.
    /// Registers the schedule editor dialog with jobwright.
    TSettingsPages(TSetting& setting, TSettingsHost host, std::function<std::vector<TVolumeEntry>()> volumes = ListFixedVolumes);
    ~TSettingsPages() override;

    TSetting& Setting() { return FSetting; }
    TSettingsHost& Host() { return FHost; }

    // The two directions.
    void ReadFromWindow();
    void ApplyToWindow();
    /// The window's whole apply when the host has one, else ApplyToWindow.
    void ApplyAll();
    /// ReadFromWindow, Save, ApplyAll.
    void SaveAndApply();

    // Tiles (labels over each tile take the mouse).
    void Label_DefragNowClick();
    void Label_AutoDefragClick();
    void Label_ScheduleClick();
    void Label_optionClick();
    void TileMouseEnter(QLabel* mouseLabel);
    void TileMouseLeave(QLabel* mouseLabel);
    // Options page.
    void OptionControlClick();  // any check box of the page, or a language chosen
    void TrackBar_Exclude_largefileChange();
    void SettingApplyBtnClick();
    void SettingOkBtnClick();
    void SettingCancelBtnClick();
    // Automatic page.
    void EnableTidewellCheckClick();
    void AutoCheckClick();  // CheckBox_CpuLimit, CheckBox_Start_AutoDefrag
    void TrackBar_StopDefrag_CPUuageChange();
    void TrackBar_StartAuto_TimeChange();
    void ComboBox_AutoDefrag_MethodChange();
    void Button_Optimal_SettingsClick();
    void AutoApplyBtnClick();
    void AutoCancelBtnClick();
    void ChooserDeactivate();
    // Schedule page.
    void ScheduleCheckClick();
    void scheduletimelabelClick();
    void ScheduleConfigBtnClick();
    void ComboBox_ActionChange();
    void ScheduleListClick();

    /// The page shown, by object name.
    QString ShownPage() const;

    // Tiles, by their object names: panel, highlight picture, caption, mouse label.
    QWidget *PanelDefrag = nullptr, *PanelAutoDefrag = nullptr, *PanelSchedule = nullptr, *PanelOption = nullptr,
            *PanelCLM = nullptr;
    QLabel *ImageDefragNow = nullptr, *ImageAutoDefrag = nullptr, *ImageSchedule = nullptr, *ImageOption = nullptr,
           *ImageDonate = nullptr;
    QLabel *Label_DefragNow = nullptr, *Label_AutoDefrag = nullptr, *Label_Schedule = nullptr, *Label_option = nullptr,
           *Label_Donate = nullptr;
    QLabel *DefragNowBtn = nullptr, *AutoDefragBtn = nullptr, *ScheduleBtn = nullptr, *OptionBtn = nullptr, *CareBtn = nullptr;

    // Options page.
    QGroupBox *OptionPageGroup = nullptr, *GroupBox_DefragOptions = nullptr;
    QCheckBox *CloseSetCheck = nullptr, *AutoLoadCheck = nullptr, *AutoUpdateCheck = nullptr, *TrayCheck = nullptr,
              *SilentCheck = nullptr, *BatteryCheck = nullptr, *CheckBox_Exclude_largefile = nullptr;
    QLabel* Label_language = nullptr;
    QComboBox* ComboBox_Language = nullptr;
    QSlider* TrackBar_Exclude_largefile = nullptr;
    QPushButton *SettingOkBtn = nullptr, *SettingApplyBtn = nullptr, *SettingCancelBtn = nullptr;

    // Automatic page.
    QLabel *autoimg = nullptr, *autoimglabel = nullptr;
    QGroupBox* AutoDefragGroup = nullptr;
    QCheckBox *EnableTidewellCheck = nullptr, *CheckBox_CpuLimit = nullptr, *CheckBox_Start_AutoDefrag = nullptr;
    QComboBox* ComboBox_AutoDefrag_Method = nullptr;
    TElidedLabel* Label_Choosed_Volumes = nullptr;
    QSlider *TrackBar_StopDefrag_CPUuage = nullptr, *TrackBar_StartAuto_Time = nullptr;
    QPushButton *Button_Optimal_Settings = nullptr, *AutoCancelBtn = nullptr, *AutoApplyBtn = nullptr;
    /// Owned by the main window when there is one (a child window), else by the pages.
    QPointer<TChooseVolumeForm> ChooseVolumeForm;

    // Schedule page.
    QLabel *ScheduleTaskDesc = nullptr, *ScheduleDefragDesc = nullptr, *labelschedule = nullptr, *scheduletimelabel = nullptr,
           *labelaction = nullptr;
    QCheckBox* ScheduleCheck = nullptr;
    QComboBox* ComboBox_Action = nullptr;
    QPushButton* ScheduleConfigBtn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildTiles();
    void BuildOptionPage();
    void BuildAutoGroup();
    void BuildSchedulePage();
    void ShowPage(const QString& name, QLabel* highlight);
    QWidget* Page(const QString& name) const;
    QWidget* Control(const char* name) const;

    void RefreshCpuCaption();
    void RefreshIdleCaption();
    void RefreshExcludeCaption();
    void RebuildChoosedLabel();
    void ApplyRelayout();
    void ApplyStartWithWindows();
    void ApplySchedule();
    void ApplyAutoEnabled();
    std::u16string ProgramPath() const;
    QString Text(const char* key, const char* def) const;

    TSetting& FSetting;
    TSettingsHost FHost;
    QLabel* FShownHighlight = nullptr;
    bool FApplying = false;
};

}  // namespace tidewell::settingsui
