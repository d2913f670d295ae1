#pragma once
// TMainForm: the main window. It lists the fixed volumes with one worker each, runs the
// manual defragment page, polls the workers every 700 ms, samples the load every second,
// runs the automatic mode and the battery rule, and lives in the tray.
//
// Pages. `PageControl` is a stack of four pages without tabs, by object name:
// "manualdefrag" (built here), "autodefrag" (its status area is built here: the two load
// graphs, the automatic count and the last automatic run; the options group goes below
// kAutoStatusBottom), "schedule" (holds `ScheduleList`, which this form fills) and "Option"
// (empty). `TilePanel` is the empty column on the left for the page tiles; `Label_version`
// sits at its foot.
//
// Hook points (all optional; set them between construction and FormCreate):
//  - Hooks.ViewReport(form, row): "View Report" pressed, or a notice opening the report;
//    the report window shows the report of `row`'s engine (FShownVolume).
//  - Hooks.ReportVisible(): whether the report window is on screen (notices then wait).
//  - Hooks.ShowShutdown(form): the shutdown window after a finished manual run when
//    `CheckBox_auto_shutdown` is checked; shown modally, the polling timer paused meanwhile.
//  - Hooks.ApplyToWindow(form): pushes the settings into the windows (language, layout,
//    colours). The default (ApplySettings) selects the language, translates this form, fills
//    the status words, the method description and the legend and map colours.
//  - Hooks.StartUpdateCheck(form): when `AutoCheckUpdate` is set, once at start.
//  - Hooks.CompanionInstalled(): true hides `PanelCLM` and moves the tiles up.
//  - Hooks.OpenLink(name): the tray's "HomePage" and "FeedBack" ("MenuHomePage",
//    "MenuFeedBack"); unset, they do nothing (main.cpp opens the maker's pages).
//  - Hooks.ShowMessage(text): modal messages (start-up failures, "Turnoff").
// Outside messages (the single-instance channel) arrive through HandleInstanceMessage
// (RestoreWindow, StopAndExit, RunSchedule). Hot-plug arrives through RefreshVolumeList.

#include "automode/AutoDefrag.h"
#include "desktop/InstanceMessages.h"
#include "mainwindow/LoadGraphs.h"
#include "platform/winapi/VolumeHold.h"
#include "settings/Setting.h"
#include "worker/DefragThread.h"
#include "worker/PCpuUsage.h"

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tidewell {

namespace mapcanvas {
class TQtMapCanvas;
class TQtShowThread;
}  // namespace mapcanvas

class TImage;

/// Layout and timing numbers of the window.
// (The timing constants of the tick live in automode/AutoTiming.h.)
inline constexpr int kFormWidth = automode::kWindowWidth;
inline constexpr int kFormHeight = automode::kWindowHeight;
inline constexpr int kSwatchTop = 410;
inline constexpr int kSwatchHoverTop = 406;
inline constexpr int kSwatchLeft = 13;
inline constexpr int kSwatchStep = 20;
inline constexpr int kSwatchSize = 10;
inline constexpr int kAutoStatusBottom = 190;
inline constexpr int kBalloonMs = 10000;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    /// What the form needs from outside; the defaults are the real ones.
    struct TOptions {
        QStringList Args;            ///< command-line arguments after the program name
        std::string LanguageFolder;  ///< empty: TLanguage::DefaultFolder()
        /// Load samples in percent; default: the load monitor (TCpuUsage).
        std::function<int()> SampleCpu;
        std::function<int()> SampleDisk;
        /// Now as days since 30 December 1899; default: the local clock.
        automode::TAutoDefrag::TClock Now;
        /// The power status; default: the platform's GetSystemPowerStatus.
        automode::TAutoDefrag::TPowerStatus Power;
        /// The system volume's letter; default: the platform's Windows folder.
        automode::TAutoDefrag::TSystemVolume SystemVolume;
        /// Whether a tray host runs; default: QSystemTrayIcon::isSystemTrayAvailable().
        std::function<bool()> TrayAvailable;
    };

    struct THooks {
        std::function<void(TMainForm&, int row)> ViewReport;
        std::function<bool()> ReportVisible;
        std::function<void(TMainForm&)> ShowShutdown;
        std::function<void(TMainForm&)> ApplyToWindow;
        std::function<void(TMainForm&)> StartUpdateCheck;
        std::function<bool()> CompanionInstalled;
        std::function<void(const QString& name)> OpenLink;
        std::function<void(const QString& text)> ShowMessage;
    };

    explicit TMainForm(TOptions options = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    THooks Hooks;

    /// Creation: settings, volume list, workers, map views, start-up switches, timers.
    /// False after a start-up failure (the message is shown unless "/StartUp"; the
    /// application is asked to quit).
    bool FormCreate();
    /// Shows the window unless the single argument is "/StartUp" or "/Schedule" (any case).
    void ApplyStartupSwitches();

    // Handlers (run them directly in tests).
    void ManuAnalyzeBtnClick();
    void ManuDefragBtnClick();
    void ManuPauseBtnClick();
    void ManuResumeBtnClick();
    void ManuStopBtnClick();
    void ViewReportBtnClick();
    void ComboBox_FastOrOptDefragChange();
    void CheckBox_auto_shutdownClick();
    void manulistClick();
    /// A click on `row`; `onCheckBox` when the check box was hit (already toggled).
    void manulistMouseDown(int row, bool onCheckBox);
    /// A click on the "Volume" header's check box.
    void manulistColumnClick();
    void ImageMapClick(TImage* swatch);
    void ImageMapMouseEnterLeaver(TImage* swatch);
    void Image_Main_OutblockMouseLeave();
    void UpdateButtons();
    void Timer_GetDefragRuntimeDataTimer();
    void CpuTimerTimer();
    /// Fills the list; the volumes of its rows are held open until the result goes.
    std::vector<win::VolumeHold> BuildVolumeList();
    void RefreshVolumeList();
    /// Scheduled start; `onlyIdle` for WM_RUNSCHEDULE.
    void RunSchedule(bool onlyIdle = true);
    void RestoreWindow();
    void StopAndExit();
    /// An instance message by number.
    void HandleInstanceMessage(int message);
    /// The default settings-to-window step (see Hooks.ApplyToWindow).
    void ApplySettings();
    /// Applies the settings through the hook, or ApplySettings.
    void ApplyToWindow();

    /// The tray balloon (title "Tidewell", information icon, 10 s); the last one is kept.
    void ShowBalloon(const QString& text);
    QString LastBalloon() const { return FLastBalloon; }
    int BalloonCount() const { return FBalloonCount; }
    /// The tray frame shown (0..5, 6 when idle).
    int TrayImage() const { return FTrayImage; }
    bool TrayAvailable() const { return FTrayAvailable; }

    // Rows of manulist and their workers.
    int RowCount() const;
    TDefragThread* Worker(int row) const;
    QString RowCaption(int row) const;
    bool RowChecked(int row) const;
    void SetRowChecked(int row, bool checked);
    mapcanvas::TQtMapCanvas* MapCanvas(int row) const;
    automode::TAutoDefrag& AutoDefrag() { return *FAuto; }

    /// Settings, for the settings pages and tests.
    TSetting* Setting() const { return FSetting.get(); }
    std::uint8_t MethodFromBox() const;

    // Fields.
    std::unique_ptr<TCpuUsage> FUsage;
    std::int32_t FCpuPercent = 0;
    std::int32_t FDiskPercent = 0;
    std::unique_ptr<TSetting> FSetting;
    std::uint64_t FTickCount = 0;
    std::int32_t FIdleTicks = 0;
    bool FAutoRunning = false;
    std::int32_t FAutoDefragCount = 0;
    std::int32_t FShownVolume = 0;
    QLabel* FHintWindow = nullptr;

    // Controls, by their object names.
    QWidget* TilePanel = nullptr;
    QLabel* Label_version = nullptr;
    QWidget* PanelCLM = nullptr;
    QWidget* PanelDefrag = nullptr;
    QWidget* PanelAutoDefrag = nullptr;
    QWidget* PanelSchedule = nullptr;
    QWidget* PanelOption = nullptr;
    QStackedWidget* PageControl = nullptr;
    QWidget* manualdefrag = nullptr;
    QWidget* autodefrag = nullptr;
    QWidget* schedule = nullptr;
    QWidget* Option = nullptr;
    QWidget* Panel_DefragNow = nullptr;
    QTreeWidget* manulist = nullptr;
    QComboBox* ComboBox_FastOrOptDefrag = nullptr;
    QPushButton* ManuDefragBtn = nullptr;
    QPushButton* ManuAnalyzeBtn = nullptr;
    QPushButton* ManuPauseBtn = nullptr;
    QPushButton* ManuResumeBtn = nullptr;
    QPushButton* ManuStopBtn = nullptr;
    QPushButton* ViewReportBtn = nullptr;
    QLabel* Label_Defrag_Introduction = nullptr;
    QProgressBar* Guage_Progress = nullptr;
    QFrame* DiskBevel = nullptr;
    QLabel* LabelTotalFiles = nullptr;
    QLabel* LabelFragmentedFiles = nullptr;
    QLabel* TotalFilesDirs = nullptr;
    QLabel* FragmentedFilesDir = nullptr;
    std::vector<TImage*> Swatches;  ///< by tag 1..8 at index tag - 1
    TImage* Image_Main_Outblock = nullptr;
    QCheckBox* CheckBox_auto_shutdown = nullptr;
    QLabel* LabelCpuUsage = nullptr;
    QLabel* LabelDiskPerform = nullptr;
    QLabel* cpuusageimg = nullptr;
    QLabel* diskstatusimg = nullptr;
    QLabel* Label_cpuusage = nullptr;
    QLabel* ioratiolabel = nullptr;
    QLabel* Label_AutoDefrag_Count = nullptr;
    QLabel* Label_LastAutoDefrag = nullptr;
    QTreeWidget* ScheduleList = nullptr;
    QTimer* Timer_GetDefragRuntimeData = nullptr;
    QTimer* CpuTimer = nullptr;
    QSystemTrayIcon* trayicon = nullptr;
    QMenu* PopupMenu_Tray = nullptr;
    QAction* MenuRestore = nullptr;
    QAction* MenuHomePage = nullptr;
    QAction* MenuFeedBack = nullptr;
    QAction* MenuExit = nullptr;
    int ImageList_AutoDefrag_Tag = -1;  ///< tray frame counter

signals:
    /// After every polling tick (tests wait on it).
    void Ticked();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TVolumeRow {
        std::shared_ptr<TDefragThread> Worker;
        std::shared_ptr<mapcanvas::TQtMapCanvas> Canvas;
    };

    void BuildControls();
    void BuildManualPage();
    void BuildAutoStatus();
    void BuildSchedulePage();
    void BuildTray();
    void LayoutManualPage();
    void FitIntroduction();
    void PlaceMapView(TVolumeRow& row);
    bool CreateWorker(const QString& root, TVolumeRow& row);
    void AddRows(const QString& root, const QString& fileSystem, const QString& capacity);
    void RemoveRow(int row);
    void AddNoAccessRows();
    void RemoveNoAccessRows();
    void MakeShown(int row);
    void SyncSelection();
    bool AnyWorking() const;
    std::uint8_t State(int row) const;
    QString StatusText(int index) const;
    QString DateText(TDateTime when) const;
    TDateTime Now() const;
    void AutomaticModeAndBattery();
    void TrayAnimation();
    void Notices();
    void AutoLabels();
    bool CommandEach(const std::function<void(TDefragThread&)>& command);
    void ShowMessage(const QString& text);
    bool IsSingleArg(const QString& arg, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    void SetTrayImage(int index);
    void ReportFailure(int row);

    TOptions FOptions;
    std::vector<TVolumeRow> FRows;
    std::vector<std::shared_ptr<TDefragThread>> FRetired;  ///< parked workers of removed rows
    std::unique_ptr<TLoadGraphs> FGraphs;
    std::unique_ptr<automode::TAutoDefrag> FAuto;
    std::shared_ptr<mapcanvas::TQtShowThread> FShowThread;
    bool FTrayAvailable = false;
    bool FUpdatingSelection = false;
    int FTrayImage = 6;
    QString FLastBalloon;
    int FBalloonCount = 0;
    QString FTrayHint;
};

}  // namespace tidewell
