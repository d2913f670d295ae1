// TMainForm: creation, the volume list and its refresh, start-up switches, scheduled start,
// tray, close and the messages of other instances.

#include "mainwindow/PMainForm.h"

#include "mainwindow/Pictures.h"
#include "mapcanvas/QtMapCanvas.h"
#include "mapcanvas/QtShowThread.h"
#include "platform/drives/DriveTable.h"
#include "platform/ondisk/BlockDevice.h"
#include "platform/winapi/VolumeHold.h"
#include "platform/winapi/WinApi.h"
#include "settings/Messages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace tidewell {

namespace {

// Both texts are shown through the fail lambda in FormCreate, after which the program ends.
constexpr const char* kWriteConfigError = "Write config file error!You can try to run the application by administrator account";
constexpr const char* kOpenVolumeError = "Open volume error!You can try to run the application by administrator account";
constexpr const char* kVersion = "1.40";
// Both buffer sizes count UTF-16 units, not bytes, as the wide calls expect.
constexpr int kDriveStringsBuffer = 1024;
constexpr int kFileSystemNameBuffer = 255;

struct TQualifiedRoot {
    QString Root;
    QString FileSystem;
    QString Capacity;
    // The volume, kept open until the caller is done with it: the questions asked here and
    // a worker made for the root share one open.
    win::VolumeHold Hold;
};

// The fixed roots whose file system and size can be read, in the order of the drive strings.
// A root `known` names (a volume that has a row already) is listed without its questions,
// which would open its idle volume again for answers no one uses.
std::vector<TQualifiedRoot> QualifiedRoots(const std::function<bool(QChar)>& known = {}) {
    std::vector<TQualifiedRoot> out;
    std::u16string buffer(kDriveStringsBuffer, u'\0');
    const win::DWORD length = win::GetLogicalDriveStringsW(kDriveStringsBuffer, buffer.data());
    if (length == 0 || length > kDriveStringsBuffer) return out;
    size_t start = 0;
    while (start < length && buffer[start] != u'\0') {
        const size_t end = buffer.find(u'\0', start);
        const std::u16string root = buffer.substr(start, end - start);
        start = end + 1;
        if (win::GetDriveTypeW(root.c_str()) != win::DRIVE_FIXED) continue;
        const QString rootText = QString::fromStdU16String(root);
        if (known && known(rootText.front())) {
            out.push_back({rootText, QString(), QString(), win::VolumeHold()});
            continue;
        }
        win::VolumeHold hold(root.substr(0, 2));
        std::u16string fsName(kFileSystemNameBuffer, u'\0');
        if (!win::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fsName.data(),
                                        kFileSystemNameBuffer))
            continue;
        win::ULARGE_INTEGER freeToCaller{}, total{}, totalFree{};
        if (!win::GetDiskFreeSpaceExW(root.c_str(), &freeToCaller, &total, &totalFree)) continue;
        fsName.resize(fsName.find(u'\0'));
        const double gb = double(total) / 1024 / 1024 / 1024;
        out.push_back(
            {rootText, QString::fromStdU16String(fsName), QString::asprintf("%.2f", gb) + QLatin1Char('G'), std::move(hold)});
    }
    return out;
}

}  // namespace

// True only when the switch is the whole command line; a second argument of any kind makes it
// false.
bool TMainForm::IsSingleArg(const QString& arg, Qt::CaseSensitivity cs) const {
    return FOptions.Args.size() == 1 && FOptions.Args.front().compare(arg, cs) == 0;
}

// The hook, when set, replaces the message box altogether. The window becomes the box's parent
// only while it is visible, because start-up errors are reported before it has been shown.
void TMainForm::ShowMessage(const QString& text) {
    if (Hooks.ShowMessage) return Hooks.ShowMessage(text);
    QMessageBox::information(isVisible() ? this : nullptr, windowTitle(), text);
}

bool TMainForm::FormCreate() {
    FShowThread = std::make_shared<mapcanvas::TQtShowThread>(this);
    FUsage = std::make_unique<TCpuUsage>();
    Label_version->setText(QString::fromLatin1(kVersion));
    // The load samples and the automatic mode: replaceable for tests.
    class TLoad final : public automode::ILoadSource {
    public:
        explicit TLoad(TMainForm& form) : FForm(form) {}
        std::int32_t SampleCpu() override {
            return FForm.FOptions.SampleCpu ? FForm.FOptions.SampleCpu() : FForm.FUsage->SampleCpu();
        }
        std::int32_t SampleDisk() override {
            return FForm.FOptions.SampleDisk ? FForm.FOptions.SampleDisk() : FForm.FUsage->SampleDisk();
        }

    private:
        TMainForm& FForm;
    };
    FAuto = std::make_unique<automode::TAutoDefrag>(std::make_unique<TLoad>(*this), FOptions.Now, FOptions.Power,
                                                    FOptions.SystemVolume);
    FTrayAvailable = FOptions.TrayAvailable ? FOptions.TrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (FTrayAvailable) {
        trayicon->show();
    } else {
        // Said once: without a tray host, closing the window ends the program.
        std::fprintf(stderr, "tidewell: no system tray is available; closing the window ends the program\n");
    }
    CpuTimer->start();

    auto fail = [this](const char* message) {
        Timer_GetDefragRuntimeData->stop();
        CpuTimer->stop();
        if (!IsSingleArg(QStringLiteral("/StartUp"))) ShowMessage(QString::fromLatin1(message));
        hide();  // the caller ends the program
        return false;
    };
    try {
        FSetting =
            FOptions.LanguageFolder.empty() ? std::make_unique<TSetting>() : std::make_unique<TSetting>(FOptions.LanguageFolder);
        FSetting->Load();
        FSetting->Save();
        FSetting->FillStatusTexts();
    } catch (const std::exception&) {
        FSetting.reset();
        return fail(kWriteConfigError);
    }

    // The volumes stay open from the list's questions until their workers are made.
    const std::vector<win::VolumeHold> opened = BuildVolumeList();
    PageControl->setCurrentWidget(manualdefrag);
    for (int i = 0; i < int(FRows.size());) {
        if (CreateWorker(RowCaption(i), FRows[size_t(i)])) {
            ++i;
        } else {
            RemoveRow(i);  // the row that took its place comes next
        }
    }
    if (FRows.empty()) return fail(kOpenVolumeError);

    SetRowChecked(0, true);
    MakeShown(0);
    SyncSelection();
    ApplyToWindow();

    if (IsSingleArg(QStringLiteral("/Schedule"))) {
        RunSchedule(false);
        SetTrayImage(0);
    } else if (IsSingleArg(QStringLiteral("/StartUp"))) {
        if (FSetting->EnableTrayPrompt)
            ShowBalloon(QString::fromStdString(FSetting->FLanguage.ReadText(kMessageSection, "StartUp", "Start up")));
        SetTrayImage(0);
    }
    if (FSetting->AutoCheckUpdate && Hooks.StartUpdateCheck) Hooks.StartUpdateCheck(*this);
    Timer_GetDefragRuntimeData->start();
    Timer_GetDefragRuntimeDataTimer();
    if (Hooks.CompanionInstalled && Hooks.CompanionInstalled()) {
        PanelCLM->hide();
        PanelAutoDefrag->move(PanelAutoDefrag->x(), 112);
        PanelSchedule->move(PanelSchedule->x(), 214);
        PanelOption->move(PanelOption->x(), 316);
    }
    return true;
}

// Decides on the first showing of the window and so comes after a successful FormCreate. Case is
// ignored here: /startup keeps the window hidden just as /StartUp does.
void TMainForm::ApplyStartupSwitches() {
    const bool hidden = IsSingleArg(QStringLiteral("/StartUp"), Qt::CaseInsensitive) ||
                        IsSingleArg(QStringLiteral("/Schedule"), Qt::CaseInsensitive);
    if (!hidden) show();
}

bool TMainForm::CreateWorker(const QString& root, TVolumeRow& row) {
    const std::u16string name{root.front().unicode(), u':'};
    try {
        row.Worker = std::make_shared<TDefragThread>(name);
    } catch (const std::exception&) {
        return false;
    }
    // The map draws on the window thread from now on; the worker is parked.
    row.Worker->FDefrag->FMap->SetShowThread(FShowThread);
    row.Canvas = std::make_shared<mapcanvas::TQtMapCanvas>();
    PlaceMapView(row);
    row.Worker->FDefrag->FMap->AttachCanvas(row.Canvas);
    return true;
}

// Appends one entry each to manulist, ScheduleList and FRows, which run in parallel: index i means
// the same volume in all three. No "No access" row may be in manulist at this point, or the new
// item would land behind it and the indexes would drift apart. The FRows entry starts empty; the
// caller fills in its worker.
void TMainForm::AddRows(const QString& root, const QString& fileSystem, const QString& capacity) {
    auto* item = new QTreeWidgetItem(manulist, {root, StatusText(stIdle), fileSystem, capacity, QString()});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    item->setIcon(0, pictures::ManuImage(3));
    auto* sched = new QTreeWidgetItem(ScheduleList, {root, fileSystem, capacity, QString()});
    sched->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    sched->setCheckState(0, Qt::Unchecked);
    sched->setIcon(0, pictures::ManuImage(3));
    FRows.push_back({});
}

// Takes the volume out of all three parallel lists at once. The canvas and worker are tested for
// null because FormCreate also calls this for a row whose worker could not be created.
void TMainForm::RemoveRow(int row) {
    TVolumeRow& r = FRows[size_t(row)];
    if (r.Canvas) {
        if (QWidget* image = r.Canvas->GetImage()) image->hide();
        if (QLabel* label = r.Canvas->GetLabel()) label->hide();
    }
    if (r.Worker) FRetired.push_back(r.Worker);  // stays parked, never freed while running
    // After the erase r no longer names the removed row, so everything needed from it is taken
    // before.
    FRows.erase(FRows.begin() + row);
    // Holds back the list's signals while manulist still has one item more than FRows.
    // takeTopLevelItem only detaches an item and hands over its ownership, hence the deletes.
    const QSignalBlocker block(manulist);
    delete manulist->takeTopLevelItem(row);
    delete ScheduleList->takeTopLevelItem(row);
}

// Whatever lies beyond the volume rows is a "No access" row. With 3 volume rows and 2 of these,
// the item at index 3 is removed twice.
void TMainForm::RemoveNoAccessRows() {
    const QSignalBlocker block(manulist);
    while (manulist->topLevelItemCount() > RowCount()) delete manulist->takeTopLevelItem(RowCount());
}

void TMainForm::AddNoAccessRows() {
    // A fixed volume of the drive table that this user may not open would otherwise just be
    // missing from the list: it gets a row that says why, with no check box and no worker.
    // These rows always come after the volume rows.
    const QSignalBlocker block(manulist);
    for (const platform::drives::Drive& drive : platform::drives::drives()) {
        if (drive.removable) continue;
        const QString root = QString(QChar::fromLatin1(drive.letter)) + QStringLiteral(":\\");
        bool listed = false;
        // Compares drive letters only, and looks at all rows, including those this loop has
        // already added.
        for (int i = 0; i < manulist->topLevelItemCount(); ++i)
            listed = listed || manulist->topLevelItem(i)->text(0).startsWith(root.front());
        if (listed) continue;
        auto device = ondisk::openBlockDevice(drive.path);
        // Only a refused open earns a row. A volume that opens, or that fails for another reason,
        // is left out, because the text below speaks of permission.
        if (device || device.error().kind != ondisk::ErrorKind::Refused) continue;
        auto* item = new QTreeWidgetItem(manulist, {root, QString(), QString(), QString(), QString()});
        item->setText(1, QStringLiteral("No access"));
        item->setText(4, QStringLiteral("No permission to open %1").arg(QString::fromStdString(drive.path)));
        item->setToolTip(4, QString::fromStdString(device.error().message));
        item->setFlags(Qt::ItemIsEnabled);
        item->setIcon(0, pictures::ManuImage(3));
    }
}

std::vector<win::VolumeHold> TMainForm::BuildVolumeList() {
    manulist->clear();
    ScheduleList->clear();
    FRows.clear();
    const QSignalBlocker block(manulist);
    std::vector<win::VolumeHold> holds;
    for (TQualifiedRoot& r : QualifiedRoots()) {
        AddRows(r.Root, r.FileSystem, r.Capacity);
        holds.push_back(std::move(r.Hold));
    }
    AddNoAccessRows();
    return holds;
}

void TMainForm::RefreshVolumeList() {
    RemoveNoAccessRows();
    auto hasRow = [this](QChar letter) {
        for (int i = 0; i < RowCount(); ++i)
            if (RowCaption(i).startsWith(letter)) return true;
        return false;
    };
    const std::vector<TQualifiedRoot> roots = QualifiedRoots(hasRow);
    {
        const QSignalBlocker block(manulist);
        for (const TQualifiedRoot& r : roots) {
            if (hasRow(r.Root.front())) continue;
            TVolumeRow fresh;
            if (!CreateWorker(r.Root, fresh)) continue;
            AddRows(r.Root, r.FileSystem, r.Capacity);
            FRows.back() = std::move(fresh);
        }
    }
    for (int i = RowCount() - 1; i >= 0; --i) {
        const QChar letter = RowCaption(i).front();
        bool present = false;
        for (const TQualifiedRoot& r : roots) present = present || r.Root.startsWith(letter);
        if (present) continue;
        FRows[size_t(i)].Worker->StopDefrag();
        RemoveRow(i);
        if (i == FShownVolume) {
            FShownVolume = 0;
            manulistClick();
        } else if (i < FShownVolume) {
            --FShownVolume;
        }
    }
    if (FShownVolume < RowCount() && RowCount() > 0) {
        for (int i = 0; i < RowCount(); ++i)
            manulist->topLevelItem(i)->setIcon(0, pictures::ManuImage(i == FShownVolume ? 1 : 3));
    }
    AddNoAccessRows();
}

// Starts the configured method on every volume whose letter is in scheduledisk; letters without a
// row are passed over. With onlyIdle set, a volume in any state but idle, analyzed or defragmented
// is left as it is.
void TMainForm::RunSchedule(bool onlyIdle) {
    if (!FSetting) return;
    std::uint8_t method = 0;
    // A DefragType other than 0, 1 or 2 leaves method at 0, and no volume is started.
    switch (FSetting->DefragType) {
    case 0: method = dmDefrag; break;
    case 1: method = dmFastOptimize; break;
    case 2: method = dmDeepOptimize; break;
    default: break;
    }
    for (char c : FSetting->scheduledisk) {
        const QChar letter = QChar(c).toUpper();
        for (int i = 0; i < RowCount(); ++i) {
            if (RowCaption(i).front().toUpper() != letter) continue;
            const std::uint8_t s = State(i);
            // Leaves only the row loop; the next letter of scheduledisk is still handled.
            if (onlyIdle && s != esIdle && s != esAnalyzed && s != esDefragged) break;
            if (method != 0) {
                try {
                    Worker(i)->DefragVolume(cmdManual, method);
                } catch (const std::exception&) {
                    // A busy volume refuses; the scheduled start leaves it alone.
                }
            }
            break;
        }
    }
    if (FSetting->EnableTrayPrompt)
        ShowBalloon(
            QString::fromStdString(FSetting->FLanguage.ReadText(kMessageSection, "StartSchedule", "Start scheduled defragment")));
}

void TMainForm::RestoreWindow() {
    // Clears just the minimized bit, so a window that was maximized comes back maximized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Tells each working volume to stop and then asks the event loop to end. quit() does not wait:
// control returns here, and the program winds down once exec() in main has returned.
void TMainForm::StopAndExit() {
    for (int i = 0; i < RowCount(); ++i) {
        const std::uint8_t s = State(i);
        if (s != esIdle && s != esAnalyzed && s != esDefragged) Worker(i)->StopDefrag();
    }
    QApplication::quit();
}

// Serves messages sent by a second start of the program; main also sends WM_STOPANDEXIT through
// here on a termination request. The schedule runs with the idle filter, because this instance may
// already be working on some volumes.
void TMainForm::HandleInstanceMessage(int message) {
    switch (message) {
    case desktop::WM_RESTOREWINDOW: RestoreWindow(); break;
    case desktop::WM_STOPANDEXIT: StopAndExit(); break;
    case desktop::WM_RUNSCHEDULE: RunSchedule(true); break;
    default: break;
    }
}

// Text and count are recorded even when there is no tray to show the balloon.
void TMainForm::ShowBalloon(const QString& text) {
    FLastBalloon = text;
    ++FBalloonCount;
    if (FTrayAvailable) trayicon->showMessage(QStringLiteral("Tidewell"), text, QSystemTrayIcon::Information, kBalloonMs);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Hiding instead of closing needs a tray, since otherwise no icon would be left to bring the
    // window back.
    if (FSetting && FSetting->CloseMinimize && FTrayAvailable) {
        event->ignore();
        hide();
        ShowBalloon(QString::fromStdString(
            FSetting->FLanguage.ReadText(kMessageSection, "Minimize", "Tidewell is still running in background")));
        return;
    }
    event->accept();
    if (FShowThread) FShowThread->Abandon();
    // Needed because main turns off quitting on the last closed window; accepting the event alone
    // would leave the process running without a window.
    QApplication::quit();
}

}  // namespace tidewell
