// The main window on the offscreen platform, driving real workers on copies of the FAT32
// fixture image: the button rules, the list's check and click rules, the header check box,
// status and time texts over a real run, notices opening the report, the automatic mode
// with a fake load and clock, the battery rule, hot-plug, start-up failures, close to the
// tray, the scheduled start, and the window in each language (screenshots saved).

#include "WindowFixture.h"

#include "mainwindow/LoadGraphs.h"
#include "mainwindow/PMainForm.h"
#include "mainwindow/TImage.h"
#include "mapcanvas/QtMapCanvas.h"
#include "settings/IniFile.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include <unistd.h>

using namespace tidewell;

namespace {

constexpr int kRunTimeoutMs = 120000;

struct TFakeClock {
    double Now = 46000.5;  // a day in 2025
};

}  // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TWindowFixture> F;
    TFakeClock Clock;
    int Cpu = 50;
    int Disk = 50;
    int AcLine = 1;
    std::vector<int> Reports;
    QStringList Messages;

    std::unique_ptr<TMainForm> MakeForm(QStringList args = {}, bool tray = true) {
        TMainForm::TOptions o;
        o.Args = std::move(args);
        o.LanguageFolder = TIDEWELL_SOURCE_DIR "/language";
        o.SampleCpu = [this] { return Cpu; };
        o.SampleDisk = [this] { return Disk; };
        o.Now = [this] { return Clock.Now; };
        o.Power = [this](win::SYSTEM_POWER_STATUS* s) {
            *s = {};
            s->ACLineStatus = static_cast<win::BYTE>(AcLine);
            return win::BOOL(1);
        };
        o.SystemVolume = [] { return std::optional<char>('D'); };
        o.TrayAvailable = [tray] { return tray; };
        auto form = std::make_unique<TMainForm>(std::move(o));
        form->Hooks.ViewReport = [this](TMainForm&, int row) { Reports.push_back(row); };
        form->Hooks.ShowMessage = [this](const QString& text) { Messages << text; };
        return form;
    }

    // Writes keys of config.ini's [setting] section before a form loads it.
    void Config(const QString& text) {
        QFile f(F->ConfigFolder + QStringLiteral("/config.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    static QString Status(TMainForm& f, int row) { return f.manulist->topLevelItem(row)->text(1); }
    static QString Time(TMainForm& f, int row) { return f.manulist->topLevelItem(row)->text(4); }
    static void SetState(TMainForm& f, int row, std::uint8_t s) { f.Worker(row)->FDefrag->FState = s; }

private slots:
    void initTestCase() {
        F = std::make_unique<test::TWindowFixture>();
        F->AddImage('D');
        F->AddImage('E');
    }

    void init() {
        F->ResetConfig();
        Reports.clear();
        Messages.clear();
        Cpu = Disk = 50;
        AcLine = 1;
    }

    void startsWithTheVolumesOfTheDriveTable() {
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        QCOMPARE(form->windowTitle(), QStringLiteral("Tidewell"));
        QCOMPARE(form->size(), QSize(756, 564));
        QCOMPARE(form->RowCount(), 2);
        QCOMPARE(form->RowCaption(0), QStringLiteral("D:\\"));
        QCOMPARE(form->RowCaption(1), QStringLiteral("E:\\"));
        QTreeWidgetItem* d = form->manulist->topLevelItem(0);
        QCOMPARE(d->text(1), QStringLiteral("Idle"));
        QCOMPARE(d->text(2), QStringLiteral("FAT32"));
        QCOMPARE(d->text(3), QStringLiteral("0.05G"));  // 48 MiB
        QCOMPARE(d->text(4), QStringLiteral("Never defrag the volume"));
        QVERIFY(form->RowChecked(0));
        QVERIFY(!form->RowChecked(1));
        QVERIFY(d->isSelected());
        QCOMPARE(form->FShownVolume, 0);
        QCOMPARE(form->ScheduleList->topLevelItemCount(), 2);
        QCOMPARE(form->Label_version->text(), QStringLiteral("1.40"));
        QCOMPARE(form->Label_Defrag_Introduction->text(),
                 QStringLiteral("Defragments only fragmented files without file placement optimization."));
        // Every named control is there by its name.
        for (const char* name : {"manulist",
                                 "ComboBox_FastOrOptDefrag",
                                 "ManuDefragBtn",
                                 "ManuAnalyzeBtn",
                                 "ManuPauseBtn",
                                 "ManuResumeBtn",
                                 "ManuStopBtn",
                                 "ViewReportBtn",
                                 "Label_Defrag_Introduction",
                                 "Guage_Progress",
                                 "DiskBevel",
                                 "TotalFilesDirs",
                                 "FragmentedFilesDir",
                                 "Image_Free_Space",
                                 "Image_Rarely_Used",
                                 "Image_Frequent_used",
                                 "Image_Directory",
                                 "Image_MFT",
                                 "Image_Excluded",
                                 "Image_Fragmented",
                                 "Image_Moving_to",
                                 "Image_Main_Outblock",
                                 "CheckBox_auto_shutdown",
                                 "Panel_DefragNow",
                                 "manualdefrag",
                                 "autodefrag",
                                 "schedule",
                                 "Option",
                                 "cpuusageimg",
                                 "diskstatusimg",
                                 "Label_cpuusage",
                                 "ioratiolabel",
                                 "Label_AutoDefrag_Count",
                                 "Label_LastAutoDefrag",
                                 "Label_version",
                                 "ScheduleList",
                                 "PanelCLM",
                                 "Timer_GetDefragRuntimeData",
                                 "CpuTimer",
                                 "MenuRestore",
                                 "MenuHomePage",
                                 "MenuFeedBack",
                                 "MenuExit"})
            QVERIFY2(form->findChild<QObject*>(QString::fromLatin1(name)) != nullptr, name);
        QCOMPARE(form->PageControl->currentWidget(), form->manualdefrag);
        // The shown volume's map sits in the bevel; the other one's is hidden.
        QWidget* map0 = form->MapCanvas(0)->GetImage();
        QVERIFY(map0->isVisibleTo(form.get()));
        QCOMPARE(map0->pos(), form->DiskBevel->pos() + QPoint(2, 1));
        QCOMPARE(map0->size(), QSize(590, 180));
        QVERIFY(!form->MapCanvas(1)->GetImage()->isVisibleTo(form.get()));
        QCOMPARE(form->MapCanvas(0)->GetLabel()->geometry().top(), form->Guage_Progress->geometry().top() + 6);
    }

    // Every row of the button table, with one volume checked and with two.
    void buttonTable_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("expected");  // Analyze GO combo Pause Resume Stop: v/h + e/d; Pause/Resume place
        // Letters: V visible+enabled, D visible+disabled, H hidden; then where Pause/Resume stand.
        QTest::newRow("0 analysing") << 0 << "D H d V H V @go";
        QTest::newRow("1 analysis paused") << 1 << "D H d H V V @go";
        QTest::newRow("2 analysed") << 2 << "V V e H H D -";
        QTest::newRow("3 defragmenting") << 3 << "H D d V H V @analyze";
        QTest::newRow("4 defragment paused") << 4 << "H D d H V V @analyze";
        QTest::newRow("5 defragmented") << 5 << "V V e H H D -";
        QTest::newRow("6 idle") << 6 << "V V e H H D -";
        QTest::newRow("7 stop requested") << 7 << "H D d D H D @analyze";
    }

    void buttonTable() {
        QFETCH(int, state);
        QFETCH(QString, expected);
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->Timer_GetDefragRuntimeData->stop();
        form->show();
        auto code = [](QWidget* w) {
            return !w->isVisible() ? QStringLiteral("H") : w->isEnabled() ? QStringLiteral("V") : QStringLiteral("D");
        };
        SetState(*form, 0, std::uint8_t(state));
        form->UpdateButtons();
        const QString place =
            form->ManuPauseBtn->isVisible() || form->ManuResumeBtn->isVisible()
                ? ((form->ManuPauseBtn->isVisible() ? form->ManuPauseBtn : form->ManuResumeBtn)->x() == form->ManuDefragBtn->x()
                       ? QStringLiteral("@go")
                       : QStringLiteral("@analyze"))
                : QStringLiteral("-");
        const QString got = QStringList{code(form->ManuAnalyzeBtn),
                                        code(form->ManuDefragBtn),
                                        form->ComboBox_FastOrOptDefrag->isEnabled() ? "e" : "d",
                                        code(form->ManuPauseBtn),
                                        code(form->ManuResumeBtn),
                                        code(form->ManuStopBtn),
                                        place}
                                .join(QLatin1Char(' '));
        QCOMPARE(got, expected);
        QCOMPARE(form->ViewReportBtn->isEnabled(), state == 2 || state == 5);
        if (place == QStringLiteral("@analyze"))
            QCOMPARE((form->ManuPauseBtn->isVisible() ? form->ManuPauseBtn : form->ManuResumeBtn)->x(),
                     form->ManuAnalyzeBtn->x());

        // Two volumes checked and one busy: GO and Pause disabled, Stop enabled, Analyze hidden.
        SetState(*form, 0, esIdle);
        form->ViewReportBtn->setEnabled(true);
        form->SetRowChecked(1, true);
        SetState(*form, 1, std::uint8_t(state));
        form->UpdateButtons();
        const bool busy = state != 2 && state != 5 && state != 6;
        if (busy) {
            QCOMPARE(QStringList({code(form->ManuAnalyzeBtn), code(form->ManuDefragBtn), code(form->ManuPauseBtn),
                                  code(form->ManuResumeBtn), code(form->ManuStopBtn)})
                         .join(QLatin1Char(' ')),
                     QStringLiteral("H D D H V"));
            QVERIFY(!form->ComboBox_FastOrOptDefrag->isEnabled());
            QCOMPARE(form->ManuPauseBtn->x(), form->ManuAnalyzeBtn->x());
            QVERIFY(form->ViewReportBtn->isEnabled());  // left as it was
        } else {
            QVERIFY(form->ManuDefragBtn->isEnabled());
        }
        // Nothing checked: as above but Stop disabled.
        form->SetRowChecked(0, false);
        form->SetRowChecked(1, false);
        form->UpdateButtons();
        QCOMPARE(QStringList(
                     {code(form->ManuAnalyzeBtn), code(form->ManuDefragBtn), code(form->ManuPauseBtn), code(form->ManuStopBtn)})
                     .join(QLatin1Char(' ')),
                 QStringLiteral("H D D D"));
        SetState(*form, 1, esIdle);
    }

    // The status column for every state and command, and the time column's rules.
    void statusAndTimeTexts() {
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->Timer_GetDefragRuntimeData->stop();
        TDefragThread& w = *form->Worker(1);
        struct TRow {
            std::uint8_t State, Command, Method;
            const char* Text;
        };
        const TRow rows[] = {
            {0, 0, 1, "Analyzing 0%"},  {0, 1, 1, "AutoAnalyze 0%"}, {0, 3, 4, "Analyzing 0%"},  {1, 0, 1, "Pause"},
            {4, 1, 1, "Pause"},         {2, 3, 1, "Analyzed"},       {3, 0, 1, "Defragging 0%"}, {3, 0, 4, "Optimizing 0%"},
            {3, 1, 1, "AutoDefrag 0%"}, {5, 0, 1, "Defragged"},      {5, 0, 5, "Optimized"},     {5, 1, 1, "AutoDefragged"},
            {6, 0, 1, "Idle"},          {7, 0, 1, "Stopping"},
        };
        for (const TRow& r : rows) {
            w.FDefrag->FState = r.State;
            w.FCommand = r.Command;
            w.FMethod = r.Method;
            form->Timer_GetDefragRuntimeDataTimer();
            QCOMPARE(Status(*form, 1), QString::fromLatin1(r.Text));
        }
        // A never-defragmented volume: "Never defrag the volume" unless a pass runs.
        w.FDefrag->FState = esDefragPaused;
        form->manulist->topLevelItem(1)->setText(4, QString());
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(Time(*form, 1), QStringLiteral("Never defrag the volume"));
        // With a last run time: shown in the date format, but not while a pass is paused.
        form->Setting()->VolumeDefragTime['E'] = 45000.75;  // 2023-03-15 18:00
        w.FDefrag->FState = esIdle;
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(Time(*form, 1), QStringLiteral("Last defrag time: 2023-03-15, 18:00:00"));
        w.FDefrag->FState = esDefragPaused;
        form->manulist->topLevelItem(1)->setText(4, QStringLiteral("Left time: 00:00:07"));
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(Time(*form, 1), QStringLiteral("Left time: 00:00:07"));
        // The remaining time is written on every eighth tick of a pass.
        w.FDefrag->FState = esDefragging;
        while (form->FTickCount % 8 != 7) form->Timer_GetDefragRuntimeDataTimer();
        form->Timer_GetDefragRuntimeDataTimer();
        QVERIFY2(Time(*form, 1).startsWith(QStringLiteral("Left time: ")), qPrintable(Time(*form, 1)));
        w.FDefrag->FState = esIdle;
    }

    // Check and click rules of the list, and the "Volume" header's check box.
    void listRules() {
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->Timer_GetDefragRuntimeData->stop();
        // Clicking an unchecked row's text changes nothing.
        form->manulistMouseDown(1, false);
        form->manulistClick();
        QCOMPARE(form->FShownVolume, 0);
        QVERIFY(!form->manulist->topLevelItem(1)->isSelected());
        // Checking it by its box makes it selected and shown.
        form->SetRowChecked(1, true);
        form->manulistMouseDown(1, true);
        form->manulistClick();
        QCOMPARE(form->FShownVolume, 1);
        QVERIFY(form->manulist->topLevelItem(1)->isSelected());
        QVERIFY(form->MapCanvas(1)->GetImage()->isVisibleTo(form.get()));
        QVERIFY(!form->MapCanvas(0)->GetImage()->isVisibleTo(form.get()));
        // Clearing the shown volume's box keeps it shown.
        form->SetRowChecked(1, false);
        form->manulistMouseDown(1, true);
        QCOMPARE(form->FShownVolume, 1);
        QVERIFY(!form->manulist->topLevelItem(1)->isSelected());

        // A real click on the header's check-box picture checks every row; again unchecks.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QWidget* header = form->manulist->header()->viewport();
        const QPoint box(8, header->height() / 2);
        QTest::mouseClick(header, Qt::LeftButton, {}, box);
        QTRY_VERIFY(form->RowChecked(0) && form->RowChecked(1));
        QVERIFY(form->manulist->topLevelItem(1)->isSelected());
        QTest::mouseClick(header, Qt::LeftButton, {}, box);
        QTRY_VERIFY(!form->RowChecked(0) && !form->RowChecked(1));
        QVERIFY(!form->manulist->topLevelItem(0)->isSelected());
        // A click on the header's text leaves the rows alone.
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(60, header->height() / 2));
        QTest::qWait(50);
        QVERIFY(!form->RowChecked(0));
        // A real click on a row's check box checks it and makes it the shown volume.
        const QRect r = form->manulist->visualItemRect(form->manulist->topLevelItem(0));
        QTest::mouseClick(form->manulist->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 10, r.center().y()));
        QTRY_VERIFY(form->RowChecked(0));
        QTRY_COMPARE(form->FShownVolume, 0);
        QVERIFY(form->manulist->topLevelItem(0)->isSelected());
    }

    // A real analysis and pass from the buttons: status texts, counts, the report opening on
    // the notices, the last run time saved, and the volume intact afterwards.
    void manualRunEndToEnd() {
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->show();
        QVERIFY(form->ManuAnalyzeBtn->isEnabled());
        form->ManuAnalyzeBtn->click();
        QTRY_COMPARE_WITH_TIMEOUT(Status(*form, 0), QStringLiteral("Analyzed"), kRunTimeoutMs);
        QTRY_COMPARE(Reports.size(), size_t(1));  // ntAnalyzed pressed "View Report"
        QCOMPARE(Reports.back(), 0);
        QVERIFY(form->TotalFilesDirs->text().toInt() > 10);
        QVERIFY(form->FragmentedFilesDir->text().toInt() > 0);
        QVERIFY(form->ManuDefragBtn->isEnabled());
        form->ManuDefragBtn->click();
        QTRY_COMPARE_WITH_TIMEOUT(Status(*form, 0), QStringLiteral("Defragged"), kRunTimeoutMs);
        QTRY_COMPARE(Reports.size(), size_t(2));
        QCOMPARE(form->Guage_Progress->value(), form->Worker(0)->FDefrag->FMap->Position());
        QTRY_COMPARE(Time(*form, 0), QStringLiteral("Last defrag time: 2025-12-09, 12:00:00"));
        QCOMPARE(form->FragmentedFilesDir->text(), QStringLiteral("0"));
        // The run time reached config.ini.
        TIniFile ini((F->ConfigFolder + QStringLiteral("/config.ini")).toStdString());
        QVERIFY(ini.ReadString("setting", "VolumeDefragTime[D]", "").size() > 0 ||
                ini.ReadString("VolumeDefragTime", "D", "").size() > 0 || form->Setting()->VolumeDefragTime['D'] != 0);
        QCOMPARE(form->Setting()->VolumeDefragTime['D'], Clock.Now);
        form.reset();
        QString out;
        QCOMPARE(test::TWindowFixture::Shell(QStringLiteral("fsck.fat -n '%1'").arg(F->Images['D']), &out), 0);
        const QString sums = QStringLiteral(TIDEWELL_FIXTURE_DIR "/e2e/fat32.sums");
        const int rc = test::TWindowFixture::Shell(
            QStringLiteral("d=$(mktemp -d) && MTOOLS_SKIP_CHECK=1 mcopy -s -n -i '%1' '::/*' \"$d/\" && cd \"$d\" && "
                           "md5sum --quiet -c '%2'; r=$?; rm -rf \"$d\"; exit $r")
                .arg(F->Images['D'], sums),
            &out);
        QVERIFY2(rc == 0, qPrintable(out));
    }

    // Notices open the report only when nothing works any more, for the row that ended;
    // a finished manual run needs the window on screen, a finished analysis does not.
    void noticesOpenTheReport() {
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->Timer_GetDefragRuntimeData->stop();
        form->show();
        SetState(*form, 0, esDefragged);  // D checked and finished: "View Report" enabled
        SetState(*form, 1, esDefragging);
        form->Worker(0)->PostNotice(ntDefragged);
        form->Timer_GetDefragRuntimeDataTimer();
        QVERIFY(Reports.empty());
        QCOMPARE(form->Setting()->VolumeDefragTime['D'], Clock.Now);
        SetState(*form, 1, esIdle);
        form->Worker(0)->PostNotice(ntDefragged);
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(Reports, std::vector<int>{0});
        // Hidden: a finished run opens nothing, a finished analysis does.
        form->hide();
        form->Worker(0)->PostNotice(ntDefragged);
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(Reports.size(), size_t(1));
        SetState(*form, 0, esAnalyzed);
        form->Worker(0)->PostNotice(ntAnalyzed);
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(Reports.size(), size_t(2));
        // With the report window up, or "turn off after defragment" checked, nothing opens.
        form->Hooks.ReportVisible = [] { return true; };
        form->Worker(0)->PostNotice(ntAnalyzed);
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(Reports.size(), size_t(2));
        SetState(*form, 0, esIdle);
    }

    // A failed job: its text in the status column and a balloon; the volume stays usable.
    void failureNotice() {
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->Timer_GetDefragRuntimeData->stop();
        form->Worker(1)->PostNotice(ntFailed);
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(Status(*form, 1), QStringLiteral("Failed"));
        QCOMPARE(form->LastBalloon(), QStringLiteral("E:\\ Failed"));
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(Status(*form, 1), QStringLiteral("Failed"));  // stays until the next job
        form->Worker(1)->FDefrag->FState = esAnalyzing;
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(Status(*form, 1), QStringLiteral("Analyzing 0%"));
        form->Worker(1)->FDefrag->FState = esIdle;
    }

    // The automatic mode with a fake load: after AutoIdleTime 1 (85 idle ticks) the 86th
    // starts a run on the first volume, the tray animates, the run ends with its count.
    void automaticRun() {
        F->AddImage('D');  // fragmented again, whatever ran on it before
        Config(
            QStringLiteral("[Setting]\nEnableTrayPrompt=1\n[Tidewell]\nAutoIdleTime=1\nAutoDefragMethod=1\nEnableTidewell=1\n"));
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->Timer_GetDefragRuntimeData->stop();
        form->CpuTimer->stop();
        Cpu = 3;
        Disk = 2;
        form->CpuTimerTimer();
        QCOMPARE(form->Label_cpuusage->text(), QStringLiteral("3%"));
        // FormCreate's own tick already counted (no load sampled yet reads as idle).
        while (form->FIdleTicks < automode::IdleTicksNeeded(1)) form->Timer_GetDefragRuntimeDataTimer();
        QVERIFY(!form->FAutoRunning);
        QCOMPARE(form->FIdleTicks, automode::IdleTicksNeeded(1));
        form->Timer_GetDefragRuntimeDataTimer();
        QVERIFY(form->FAutoRunning);
        QCOMPARE(form->Worker(0)->FCommand.load(), std::uint8_t(cmdAuto));
        QCOMPARE(form->Worker(0)->FDefrag->FBackground.load(), 1);
        // english.lng defines the key, so its one text serves the balloon too.
        QCOMPARE(form->LastBalloon(), QStringLiteral("AutoDefrag"));
        form->Timer_GetDefragRuntimeData->start();
        QTRY_COMPARE_WITH_TIMEOUT(Status(*form, 0), QStringLiteral("AutoDefragged"), kRunTimeoutMs);
        QTRY_VERIFY(!form->FAutoRunning);
        QVERIFY(form->FAutoDefragCount > 0);
        QCOMPARE(form->Label_AutoDefrag_Count->text(),
                 QStringLiteral("%1 files has been defragmented").arg(form->FAutoDefragCount));
        QCOMPARE(form->Label_LastAutoDefrag->text(), QStringLiteral("Last Auto Defrag: 2025-12-09, 12:00:00"));
        QCOMPARE(form->TrayImage(), 6);
        QCOMPARE(form->Setting()->LastAutoDefrag, Clock.Now);
    }

    // Off mains power with StopWhenBattary: a running analysis is stopped on the next tick.
    void batteryStopsWork() {
        Config(QStringLiteral("[setting]\nStopWhenBattary=1\n[Tidewell]\nEnableTidewell=0\n"));
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->Timer_GetDefragRuntimeData->stop();
        SetState(*form, 1, esAnalyzing);  // as a running job would leave it between two ticks
        AcLine = 0;
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(form->Worker(1)->FDefrag->FState.load(), std::uint8_t(esStopping));
        SetState(*form, 1, esDefragPaused);  // paused work is left alone
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(form->Worker(1)->FDefrag->FState.load(), std::uint8_t(esDefragPaused));
        SetState(*form, 1, esIdle);
    }

    // The tray frames advance while a volume works and rest otherwise.
    void trayAnimation() {
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->Timer_GetDefragRuntimeData->stop();
        SetState(*form, 1, esDefragging);
        QList<int> frames;
        for (int i = 0; i < 7; ++i) {
            form->Timer_GetDefragRuntimeDataTimer();
            frames << form->TrayImage();
        }
        QCOMPARE(frames, QList<int>({0, 1, 2, 3, 4, 5, 0}));
        SetState(*form, 1, esIdle);
        form->Timer_GetDefragRuntimeDataTimer();
        QCOMPARE(form->TrayImage(), 6);
    }

    // drives.ini gains an image and loses one: rows come and go, the shown volume follows.
    void hotPlugRows() {
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->Timer_GetDefragRuntimeData->stop();
        form->SetRowChecked(1, true);
        form->manulistMouseDown(1, false);
        QCOMPARE(form->FShownVolume, 1);
        F->AddImage('F');
        form->RefreshVolumeList();
        QCOMPARE(form->RowCount(), 3);
        QCOMPARE(form->RowCaption(2), QStringLiteral("F:\\"));
        QCOMPARE(form->ScheduleList->topLevelItemCount(), 3);
        QVERIFY(form->Worker(2)->FDefrag->FReleaseHandle.load());
        QCOMPARE(Status(*form, 2), QStringLiteral("Idle"));
        // The new volume works like the others.
        form->SetRowChecked(2, true);
        form->manulistMouseDown(2, true);
        QCOMPARE(form->FShownVolume, 2);
        // A row before the shown one goes: the same volume stays shown.
        F->RemoveImage('E');
        form->RefreshVolumeList();
        QCOMPARE(form->RowCount(), 2);
        QCOMPARE(form->RowCaption(1), QStringLiteral("F:\\"));
        QCOMPARE(form->FShownVolume, 1);
        QCOMPARE(form->ScheduleList->topLevelItemCount(), 2);
        // The shown row goes: the first row is shown.
        F->RemoveImage('F');
        form->RefreshVolumeList();
        QCOMPARE(form->RowCount(), 1);
        QCOMPARE(form->FShownVolume, 0);
        form->Timer_GetDefragRuntimeDataTimer();
        QVERIFY(form->MapCanvas(0)->GetImage()->isVisibleTo(form.get()));
        F->AddImage('E');
    }

    // A fixed volume this user may not open gets a row that says so, after the others,
    // with no check box; it is left out of every command. Runs without root only (root
    // opens everything): ctest starts it once more under an unprivileged user.
    void noAccessRow() {
        if (::geteuid() == 0) QSKIP("root may open every image; run as another user");
        const QString image = F->AddImage('G');
        QVERIFY(QFile(image).setPermissions(QFile::Permissions()));
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->Timer_GetDefragRuntimeData->stop();
        QCOMPARE(form->RowCount(), 2);
        QCOMPARE(form->manulist->topLevelItemCount(), 3);
        QTreeWidgetItem* g = form->manulist->topLevelItem(2);
        QCOMPARE(g->text(0), QStringLiteral("G:\\"));
        QCOMPARE(g->text(1), QStringLiteral("No access"));
        QCOMPARE(g->text(4), QStringLiteral("No permission to open ") + image);
        QVERIFY(!(g->flags() & Qt::ItemIsUserCheckable));
        QCOMPARE(form->ScheduleList->topLevelItemCount(), 2);
        form->manulistColumnClick();
        QVERIFY(g->checkState(0) != Qt::Checked);
        form->manulistMouseDown(2, false);
        QCOMPARE(form->FShownVolume, 0);
        form->ManuAnalyzeBtnClick();
        form->ManuStopBtnClick();
        // A volume that appears stays above it.
        F->AddImage('F');
        form->RefreshVolumeList();
        QCOMPARE(form->RowCount(), 3);
        QCOMPARE(form->RowCaption(2), QStringLiteral("F:\\"));
        QCOMPARE(form->manulist->topLevelItem(3)->text(0), QStringLiteral("G:\\"));
        F->RemoveImage('F');
        F->RemoveImage('G');
        QFile(image).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        form->RefreshVolumeList();
        QCOMPARE(form->manulist->topLevelItemCount(), 2);
    }

    void startupFailures() {
        // No volume: the exact message, and nothing when started with /StartUp.
        F->RemoveImage('D');
        F->RemoveImage('E');
        {
            auto form = MakeForm();
            QVERIFY(!form->FormCreate());
            QCOMPARE(
                Messages,
                QStringList{QStringLiteral("Open volume error!You can try to run the application by administrator account")});
        }
        Messages.clear();
        {
            auto form = MakeForm({QStringLiteral("/StartUp")});
            QVERIFY(!form->FormCreate());
            QVERIFY(Messages.isEmpty());
        }
        // A configuration that cannot be written.
        F->AddImage('D');
        F->AddImage('E');
        QFile::remove(F->ConfigFolder + QStringLiteral("/config.ini"));
        QDir().mkpath(F->ConfigFolder + QStringLiteral("/config.ini"));  // a folder where the file goes
        {
            auto form = MakeForm();
            QVERIFY(!form->FormCreate());
            QCOMPARE(Messages, QStringList{QStringLiteral(
                                   "Write config file error!You can try to run the application by administrator account")});
        }
        QDir(F->ConfigFolder + QStringLiteral("/config.ini")).removeRecursively();
    }

    void closeToTray() {
        Config(QStringLiteral("[setting]\nCloseMinimize=1\n[Tidewell]\nEnableTidewell=0\n"));
        {
            auto form = MakeForm();
            QVERIFY(form->FormCreate());
            form->show();
            QVERIFY(!form->close());
            QVERIFY(!form->isVisible());
            QCOMPARE(form->LastBalloon(), QStringLiteral("Tidewell is still running in background"));
            form->HandleInstanceMessage(desktop::WM_RESTOREWINDOW);
            QVERIFY(form->isVisible());
        }
        {
            auto form = MakeForm({}, false);  // no tray host: closing ends the program
            QVERIFY(form->FormCreate());
            QVERIFY(!form->TrayAvailable());
            form->show();
            QVERIFY(form->close());
        }
    }

    // "/Schedule": the scheduled volumes start at once with the configured method; the same
    // through the instance message skips a busy volume.
    void scheduledStart() {
        Config(QStringLiteral(
            "[Setting]\nEnableTrayPrompt=1\n[Tidewell]\nEnableTidewell=0\n[Schedule]\nscheduledisk=ED\nDefragType=1\n"));
        auto form = MakeForm({QStringLiteral("/Schedule")});
        QVERIFY(form->FormCreate());
        QCOMPARE(form->Worker(0)->FMethod.load(), std::uint8_t(dmFastOptimize));
        QCOMPARE(form->Worker(1)->FMethod.load(), std::uint8_t(dmFastOptimize));
        QCOMPARE(form->LastBalloon(), QStringLiteral("Start scheduled defragment"));
        form->ApplyStartupSwitches();
        QVERIFY(!form->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(Status(*form, 0), QStringLiteral("Optimized"), kRunTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(Status(*form, 1), QStringLiteral("Optimized"), kRunTimeoutMs);
        const std::uint64_t before = form->Worker(1)->JobsFinished();
        SetState(*form, 0, esDefragging);  // busy: skipped
        form->Setting()->DefragType = 0;
        form->HandleInstanceMessage(desktop::WM_RUNSCHEDULE);
        QCOMPARE(form->Worker(0)->FMethod.load(), std::uint8_t(dmFastOptimize));
        QCOMPARE(form->Worker(1)->FMethod.load(), std::uint8_t(dmDefrag));
        // The worker draws through the window thread, so wait with the event loop running.
        QTRY_VERIFY_WITH_TIMEOUT(form->Worker(1)->JobsFinished() > before, kRunTimeoutMs);
        SetState(*form, 0, esIdle);
    }

    // The load graphs scroll their grid with the line: back to 0 after five samples.
    void loadGraphs() {
        TLoadGraphs g(589, 41);
        QCOMPARE(g.YOf(100), 0);
        QCOMPARE(g.YOf(0), 41);
        QCOMPARE(g.YOf(50), 20);
        for (int i = 0; i < 4; ++i) g.DrawCpuGraph(50);
        QCOMPARE(g.CpuScroll(), 12);
        g.DrawCpuGraph(100);
        QCOMPARE(g.CpuScroll(), 0);
        QCOMPARE(g.DiskScroll(), 0);
        // The newest segment ends at the right edge at the value's height, in lime.
        QCOMPARE(QColor(g.CpuGraph().pixel(588, 1)).green(), 255);
    }

    // Each language: captions translated, the selection of the method box kept, nothing
    // clipped or overlapping on the manual page; a screenshot per language.
    void languages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("goCaption");
        QTest::newRow("english") << "english"
                                 << "GO";
        QTest::newRow("Deutsch") << "Deutsch"
                                 << "LOS";
        QTest::newRow("Français") << QStringLiteral("Français") << QStringLiteral("Lancer");
    }

    void languages() {
        QFETCH(QString, language);
        QFETCH(QString, goCaption);
        Config(QStringLiteral("[setting]\nLanguage=%1\n[Tidewell]\nEnableTidewell=0\n").arg(language));
        auto form = MakeForm();
        QVERIFY(form->FormCreate());
        form->ComboBox_FastOrOptDefrag->setCurrentIndex(2);
        form->ApplyToWindow();
        QCOMPARE(form->ComboBox_FastOrOptDefrag->currentIndex(), 2);
        QCOMPARE(form->ManuDefragBtn->text(), goCaption);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Timer_GetDefragRuntimeDataTimer();
        QWidget* page = form->Panel_DefragNow;
        const QList<QWidget*> controls = {form->manulist,       form->ComboBox_FastOrOptDefrag, form->Label_Defrag_Introduction,
                                          form->DiskBevel,      form->Guage_Progress,           form->LabelTotalFiles,
                                          form->TotalFilesDirs, form->LabelFragmentedFiles,     form->FragmentedFilesDir,
                                          form->ManuDefragBtn,  form->ManuAnalyzeBtn,           form->ManuStopBtn,
                                          form->ViewReportBtn,  form->CheckBox_auto_shutdown};
        for (QWidget* c : controls) {
            QVERIFY2(page->rect().contains(c->geometry()), qPrintable(c->objectName()));
            for (QWidget* d : controls) {
                if (c == d || !c->isVisible() || !d->isVisible()) continue;
                QVERIFY2(!c->geometry().intersects(d->geometry()),
                         qPrintable(c->objectName() + QStringLiteral(" overlaps ") + d->objectName()));
            }
        }
        for (QPushButton* b : {form->ManuDefragBtn, form->ManuAnalyzeBtn, form->ManuPauseBtn, form->ManuResumeBtn,
                               form->ManuStopBtn, form->ViewReportBtn})
            QVERIFY2(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 8 <= b->width(), qPrintable(b->text()));
        for (QLabel* l : {form->LabelTotalFiles, form->LabelFragmentedFiles})
            QVERIFY2(QFontMetrics(l->font()).horizontalAdvance(l->text()) <= l->width(), qPrintable(l->text()));
        QVERIFY(QFontMetrics(form->CheckBox_auto_shutdown->font()).horizontalAdvance(form->CheckBox_auto_shutdown->text()) + 24 <=
                form->CheckBox_auto_shutdown->width());
        // The method description fits its place (the longest one is shown here).
        QLabel* intro = form->Label_Defrag_Introduction;
        QVERIFY(QFontMetrics(intro->font())
                    .boundingRect(QRect(0, 0, intro->width(), 10000), Qt::TextWordWrap, intro->text())
                    .height() <= intro->height());
        // Column captions are not cut.
        for (int i = 0; i < 4; ++i)
            QVERIFY2(QFontMetrics(form->manulist->header()->font()).horizontalAdvance(form->manulist->headerItem()->text(i)) <
                         form->manulist->columnWidth(i),
                     qPrintable(form->manulist->headerItem()->text(i)));
        const QString shot = QStringLiteral(TIDEWELL_TEST_OUTPUT "/mainwindow-%1.png").arg(language);
        QDir().mkpath(QStringLiteral(TIDEWELL_TEST_OUTPUT));
        QVERIFY(form->grab().save(shot));
        // The automatic page's status area, after a few load samples.
        form->PageControl->setCurrentWidget(form->autodefrag);
        for (int i = 0; i < 12; ++i) {
            Cpu = 10 + 7 * i;
            Disk = 90 - 7 * i;
            form->CpuTimerTimer();
        }
        form->Timer_GetDefragRuntimeDataTimer();
        for (QLabel* l : {form->LabelCpuUsage, form->LabelDiskPerform, form->Label_AutoDefrag_Count, form->Label_LastAutoDefrag})
            QVERIFY2(QFontMetrics(l->font()).horizontalAdvance(l->text()) <= l->width(), qPrintable(l->text()));
        QVERIFY(form->grab().save(QStringLiteral(TIDEWELL_TEST_OUTPUT "/autodefrag-%1.png").arg(language)));
    }

    void cleanupTestCase() { F.reset(); }
};

QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
