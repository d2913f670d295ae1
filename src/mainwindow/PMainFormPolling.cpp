// TMainForm: the polling tick (status and time columns, the shown volume, the automatic
// mode and the battery rule, the tray animation, the notices, the automatic page's labels)
// and the one-second load sample with its two graphs.

#include "mainwindow/PMainForm.h"

#include "automode/WorkerVolumes.h"
#include "mapcanvas/QtMapCanvas.h"
#include "settings/Messages.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include "settings/RunHistory.h"

namespace tidewell {

namespace {

// Fills the "%d" of a translated template with `value` and turns "%%" into "%"; any other
// directive stays as written, since the template comes from a language file.
QString FormatCount(const std::string& pattern, int value) {
    // The template is scanned by hand and never reaches a printf-style call, so a stray directive
    // cannot read an argument that is not there. With 3, "%d of %s, 50%%" becomes "3 of %s, 50%".
    // A lone "%" at the end is copied as it is.
    const QString text = QString::fromStdString(pattern);
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && i + 1 < text.size()) {
            if (text[i + 1] == QLatin1Char('d')) {
                out += QString::number(value);
                ++i;
                continue;
            }
            // Both characters are consumed together, so "%%d" gives the literal "%d" and not a
            // number.
            if (text[i + 1] == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Paused and stopping do not count as working, so they neither animate the tray icon nor hold back
// the shutdown and report steps in Notices.
bool Working(std::uint8_t s) { return s == esAnalyzing || s == esDefragging; }

const QDateTime& Epoch() {
    // Day zero of TDateTime, which counts days as a floating-point number with the time of day in
    // the fraction.
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    return epoch;
}

}  // namespace

// Before the settings exist the built-in text is used. The index is not checked, so it must be one
// of the st constants.
QString TMainForm::StatusText(int index) const {
    if (!FSetting)
        return QString::fromUtf8(kStatusTexts[size_t(index)].Default.data(),
                                 qsizetype(kStatusTexts[size_t(index)].Default.size()));
    return QString::fromStdString(FSetting->StatusTexts[size_t(index)]);
}

TDateTime TMainForm::Now() const {
    // A clock supplied in the options replaces the system time for everything that asks Now().
    if (FOptions.Now) return FOptions.Now();
    return automode::TAutoDefrag::LocalNow();
}

QString TMainForm::DateText(TDateTime when) const {
    // Days become milliseconds: 1.5 gives 129600000, shown as 1899-12-31, 12:00:00. Adding 0.5
    // rounds to the nearest millisecond; plain truncation could land just below a full second and
    // show the one before.
    const QDateTime at = Epoch().addMSecs(qint64(when * 86400000.0 + 0.5));
    return at.toString(QStringLiteral("yyyy-MM-dd, hh:mm:ss"));
}

bool TMainForm::AnyWorking() const {
    for (int i = 0; i < RowCount(); ++i)
        if (Working(State(i))) return true;
    return false;
}

// Rows are refreshed first, then the automatic mode, the tray, the notices and the labels. An
// exception skips the rest of that tick and is logged, and Ticked is still emitted. Without
// settings nothing runs and no signal is sent.
void TMainForm::Timer_GetDefragRuntimeDataTimer() {
    if (!FSetting) return;
    try {
        // Button commands and list clicks also call this method, so the count runs ahead of the
        // timer's own pace.
        ++FTickCount;
        for (int i = 0; i < RowCount(); ++i) {
            TDefragThread& w = *Worker(i);
            TDefrag& engine = *w.FDefrag;
            QTreeWidgetItem* item = manulist->topLevelItem(i);
            // State, command and method are read once per row, so the status, time and number
            // sections below work from the same values even if the worker moves on meanwhile.
            const std::uint8_t s = engine.FState.load(std::memory_order_relaxed);
            const std::uint8_t c = w.FCommand.load(std::memory_order_relaxed);
            const std::uint8_t m = w.FMethod.load(std::memory_order_relaxed);
            const int p = engine.FMap->Position();
            const QString pct = QString::number(p * 100 / 100) + QLatin1Char('%');

            // Status column: percentages on every tick, fixed words only when they change.
            QString status;
            bool always = false;
            switch (s) {
            case esAnalyzing:
                status = StatusText(c == cmdAuto ? stAutoAnalyze : stAnalyzing) + QLatin1Char(' ') + pct;
                always = true;
                break;
            case esAnalyzePaused:
            case esDefragPaused: status = StatusText(stPause); break;
            case esAnalyzed: status = StatusText(stAnalyzed); break;
            case esDefragging:
                status = (c == cmdAuto ? StatusText(stAutoDefrag) : StatusText(m == dmDefrag ? stDefragging : stOptimizing)) +
                         QLatin1Char(' ') + pct;
                always = true;
                break;
            case esDefragged:
                status = c == cmdAuto ? StatusText(stAutoDefragged) : StatusText(m == dmDefrag ? stDefragged : stOptimized);
                break;
            case esIdle: status = StatusText(stIdle); break;
            case esStopping: status = StatusText(stStopping); break;
            default: break;
            }
            // A failed job leaves the volume idle with its reason in the column until the
            // next job starts.
            const QString failure = item->data(1, Qt::UserRole).toString();
            if (!failure.isEmpty()) {
                if (s == esIdle)
                    status = failure;
                else
                    item->setData(1, Qt::UserRole, QString());
            }
            // Comparing first avoids needless repaints of the list.
            if (always || item->text(1) != status) item->setText(1, status);

            // Time column.
            if (s == esDefragging && FTickCount % automode::kRemainingTimeEveryTicks == 0)
                item->setText(
                    4, StatusText(stLeftTime) + QLatin1Char(' ') + QString::fromStdString(engine.FReport->RemainingText()));
            // The letter itself is the array index, so anything outside A to Z must not reach the
            // array and is treated as time 0, meaning no recorded run. The caption must not be
            // empty, because front() needs a character.
            const QChar letter = RowCaption(i).front().toUpper();
            const TDateTime t =
                (letter >= QLatin1Char('A') && letter <= QLatin1Char('Z')) ? FSetting->VolumeDefragTime[letter.toLatin1()] : 0;
            if (t != 0) {
                // A paused defragmentation keeps the last remaining time on display instead of
                // switching to the date of the previous run.
                if (s != esDefragging && s != esDefragPaused) {
                    const QString text = StatusText(stLastDefragTime) + QLatin1Char(' ') + DateText(t);
                    if (item->text(4) != text) item->setText(4, text);
                }
            } else if (s != esDefragging && item->text(4) != StatusText(stNeverDefrag)) {
                item->setText(4, StatusText(stNeverDefrag));
            }

            mapcanvas::TQtMapCanvas* canvas = FRows[size_t(i)].Canvas.get();
            // A row may have no canvas, so the picture and label are both tested before use.
            QWidget* image = canvas ? canvas->GetImage() : nullptr;
            QLabel* label = canvas ? canvas->GetLabel() : nullptr;
            if (i == FShownVolume) {
                UpdateButtons();
                // isHidden tells whether the widget itself was hidden. isVisible would also be
                // false while the whole window is hidden, and show() would then be called on every
                // tick.
                if (image && image->isHidden()) image->show();
                if (label && label->isHidden()) label->show();
                if (Guage_Progress->value() != p) Guage_Progress->setValue(p);
                const TDefragReport& r = *engine.FReport;
                QString total = QStringLiteral("0"), fragmented = QStringLiteral("0");
                // An idle volume shows zeros whatever the report's counters hold.
                if (s != esIdle) {
                    total = QString::number(r.FFileCount + r.FDirCount);
                    // What is still fragmented: 2 directories and 10 files found, less 1 directory
                    // and 4 files already done, leaves 7.
                    fragmented =
                        QString::number(r.FFragmentedDirs + r.FFragmentedFiles - r.FDefragmentedDirs - r.FDefragmentedFiles);
                }
                if (TotalFilesDirs->text() != total) TotalFilesDirs->setText(total);
                if (FragmentedFilesDir->text() != fragmented) FragmentedFilesDir->setText(fragmented);
                // Brings the window back to its fixed size if something has changed it.
                if (width() != kFormWidth || height() != kFormHeight) resize(kFormWidth, kFormHeight);
            } else {
                if (image && !image->isHidden()) image->hide();
                if (label && !label->isHidden()) label->hide();
            }
        }

        AutomaticModeAndBattery();
        TrayAnimation();
        Notices();
        AutoLabels();
    } catch (const std::exception& e) {
        qWarning("tidewell: %s", e.what());
    }
    emit Ticked();
}

void TMainForm::AutomaticModeAndBattery() {
    std::vector<std::pair<char, TDefragThread*>> list;
    for (int i = 0; i < RowCount(); ++i) list.emplace_back(char(RowCaption(i).front().toLatin1()), Worker(i));
    // The wrapper is built anew on each tick from the current captions and borrowed worker
    // pointers, and lives only until this method returns.
    automode::TWorkerVolumes rows(std::move(list));
    const automode::TAutoDefrag::TTickResult result = [&] {
        // The settings are converted again on each tick, so a change takes effect at the next one
        // without restarting anything.
        automode::TAutoSettings settings = automode::AutoSettingsOf(*FSetting);
        return FAuto->Tick(settings, rows);
    }();
    FIdleTicks = FAuto->IdleTicks();
    FAutoRunning = FAuto->AutoRunning();
    // A negative Started means no volume was started on this tick.
    if (result.Started >= 0 && result.ShowAutoBalloon)
        ShowBalloon(QString::fromStdString(FSetting->FLanguage.ReadText(kMessageSection, "AutoDefrag", "Start Auto Defragment")));
}

void TMainForm::TrayAnimation() {
    if (AnyWorking()) {
        // The idle branch stores -1, so the first working tick gives (-1 + 1) % kTrayFrames = 0
        // and the animation begins at its first frame.
        ImageList_AutoDefrag_Tag = (ImageList_AutoDefrag_Tag + 1) % automode::kTrayFrames;
        SetTrayImage(ImageList_AutoDefrag_Tag);
    } else {
        ImageList_AutoDefrag_Tag = -1;
        SetTrayImage(automode::kTrayIdleImage);
    }
}

void TMainForm::ReportFailure(int row) {
    const QString text = QString::fromStdString(Worker(row)->LastError());
    // The text must not be empty, because the tick takes an empty user value as no failure and
    // would show the idle word instead.
    const QString shown = text.isEmpty() ? QStringLiteral("Failed") : text;
    QTreeWidgetItem* item = manulist->topLevelItem(row);
    item->setData(1, Qt::UserRole, shown);
    // Notices runs after the row loop, so the column is written here directly rather than waiting
    // for the next tick.
    item->setText(1, shown);
    ShowBalloon(RowCaption(row) + QStringLiteral(" ") + shown);
}

// Handles the end of jobs, row by row. A failed settings save is logged inside the save helper, so
// the remaining steps and rows are still processed.
void TMainForm::Notices() {
    auto save = [this] {
        try {
            FSetting->Save();
        } catch (const std::exception& e) {
            qWarning("tidewell: %s", e.what());
        }
    };
    auto reportVisible = [this] { return Hooks.ReportVisible && Hooks.ReportVisible(); };
    auto openReport = [this](int row) {
        // Set before the click handler, which reads FShownVolume to choose the report.
        FShownVolume = row;
        if (ViewReportBtn->isEnabled()) ViewReportBtnClick();
    };
    for (int i = 0; i < RowCount(); ++i) {
        const std::uint8_t notice = Worker(i)->TakeNotice();
        const QChar letter = RowCaption(i).front().toUpper();
        const bool letterOk = letter >= QLatin1Char('A') && letter <= QLatin1Char('Z');
        switch (notice) {
        case ntDefragged:
            // The run is recorded before the save, so the file on disk includes it. A caption
            // without a drive letter records nothing, but the save still takes place.
            if (letterOk) RecordRunEnd(*FSetting, letter.toLatin1(), Worker(i)->FMethod.load(), Now());
            save();
            // With several volumes running, the shutdown waits for the last: an earlier one
            // finishes while AnyWorking is still true.
            if (CheckBox_auto_shutdown->isChecked() && !AnyWorking()) {
                // The timer stays off while events are processed and the shutdown hook runs, so no
                // timer tick can start inside this one. It is started again afterwards.
                Timer_GetDefragRuntimeData->stop();
                QApplication::processEvents();
                if (Hooks.ShowShutdown) Hooks.ShowShutdown(*this);
                Timer_GetDefragRuntimeData->start();
                QApplication::processEvents();
            }
            // The report opens by itself only when no other row works, none is open, the window is
            // visible and no shutdown was asked for.
            if (!AnyWorking() && !reportVisible() && isVisible() && !CheckBox_auto_shutdown->isChecked()) openReport(i);
            break;
        case ntAutoDefragged: {
            // One reading of the clock serves both the volume's time and the overall time, so the
            // two agree exactly.
            const TDateTime now = Now();
            if (letterOk) FSetting->VolumeDefragTime[letter.toLatin1()] = now;
            FSetting->LastAutoDefrag = now;
            save();
            const TDefragReport& r = *Worker(i)->FDefrag->FReport;
            // FAuto gets the number of directories and files this run repaired; the counters are
            // copied back afterwards so AutoLabels, which runs next in the tick, shows the new
            // total.
            FAuto->AutoRunFinished(r.FDefragmentedDirs + r.FDefragmentedFiles);
            FAutoDefragCount = FAuto->AutoDefragCount();
            FAutoRunning = FAuto->AutoRunning();
            break;
        }
        case ntAnalyzed:
            if (!AnyWorking() && !reportVisible() && !CheckBox_auto_shutdown->isChecked()) openReport(i);
            break;
        case ntFailed: ReportFailure(i); break;
        default: break;
        }
    }
}

// Uses FSetting without a test, relying on the tick to have returned early when there is none.
void TMainForm::AutoLabels() {
    const QString count = FormatCount(FSetting->StatusTexts[stAutoDefragCount], FAutoDefragCount);
    if (Label_AutoDefrag_Count->text() != count) Label_AutoDefrag_Count->setText(count);
    const QString last = StatusText(stLastAutoDefrag) + QLatin1Char(' ') +
                         (FSetting->LastAutoDefrag != 0 ? DateText(FSetting->LastAutoDefrag) : StatusText(stNeverDefrag));
    // The tray hint is built from the same text, so it is renewed together with the label and left
    // alone otherwise.
    if (Label_LastAutoDefrag->text() != last) {
        Label_LastAutoDefrag->setText(last);
        FTrayHint = QStringLiteral("Tidewell ") + Label_version->text() + QLatin1Char('\r') + last;
        trayicon->setToolTip(FTrayHint);
    }
}

void TMainForm::CpuTimerTimer() {
    if (!FAuto) return;
    // One sample supplies both figures, so the processor and disk graphs move forward together.
    const automode::TAutoDefrag::TLoad load = FAuto->SampleLoad();
    FCpuPercent = load.Cpu;
    FDiskPercent = load.Disk;
    Label_cpuusage->setText(QString::number(FCpuPercent) + QLatin1Char('%'));
    // The new value is drawn into the graph before its image is copied to the label; the other
    // order would show the previous sample.
    FGraphs->DrawCpuGraph(FCpuPercent);
    cpuusageimg->setPixmap(QPixmap::fromImage(FGraphs->CpuGraph()));
    ioratiolabel->setText(QString::number(FDiskPercent) + QLatin1Char('%'));
    FGraphs->DrawDiskGraph(FDiskPercent);
    diskstatusimg->setPixmap(QPixmap::fromImage(FGraphs->DiskGraph()));
}

}  // namespace tidewell
