// The report window on the offscreen platform, over reports of real runs on a fixture image
// where the case allows it, and over made-up reports for the row-count and status cases.
#include "E2eSupport.h"

#include "components/Pictures.h"
#include "report/PReportForm.h"
#include "report/PReportTab.h"
#include "report/ReportListModel.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

namespace tidewell::e2e {
namespace {

// Opens the report form without a screen and compares its labels, list rows and geometry with the
// reports behind it. A test hands the form callbacks for volumes, and sometimes for time and
// texts, then calls Open, which shows the form and lets Qt settle, and reads each tab's content.
// Reports come from a worker that ran a real job or are filled by hand. Tabs go when the form
// closes, so content and model pointers must be fetched again after each opening. A label that
// cannot be found yields a placeholder text, so a comparison fails with its name.
QString LabelText(TReportContent* content, const char* name) {
    auto* label = content->findChild<QLabel*>(name);
    return label ? label->text() : QString("<missing %1>").arg(name);
}

// isHidden looks at the label's own flag and not at whether its parents are on screen. A label
// that does not exist counts as not shown.
bool LabelShown(TReportContent* content, const char* name) {
    auto* label = content->findChild<QLabel*>(name);
    return label && !label->isHidden();
}

// Saves a picture of a window into the build tree's screenshots folder, to be looked at.
void SaveShot(QWidget& window, const char* name) {
    const QString dir = QString(TIDEWELL_SCREENSHOT_DIR);
    std::filesystem::create_directories(dir.toStdString());
    EXPECT_TRUE(window.grab().save(dir + "/" + name + ".png")) << name;
}

// Opens the window as the main window would and returns once it is built.
void Open(TReportForm& form) {
    form.show();
    // Handles the events that showing the form has queued, layout among them, so that sizes and
    // positions read afterwards are final.
    QApplication::processEvents();
}

// Clusters and bytes are given separately so that a test can make them disagree. The entry always
// has two extents.
FILE_INFO Entry(const std::u16string& name, std::uint8_t status, std::uint32_t clusters, std::int64_t bytes) {
    FILE_INFO f;
    f.FileName = name;
    f.Status = status;
    f.Clusters = clusters;
    f.ExtentCount = 2;
    f.FileSize = bytes;
    return f;
}

// A copy of the FAT32 fixture after one job, made once per test program (CTest runs each test
// in a program of its own, so each makes only the run it asks for).
struct Run {
    // Members are destroyed in reverse order, so the worker goes before the volume it works on.
    // Swapping the two would take the volume away first. Holding both by pointer keeps their
    // addresses the same when a Run is moved.
    std::unique_ptr<Volume> Copy;
    std::unique_ptr<TDefragThread> Worker;
};
// The volume is created first because the worker needs its drive letter. RunJob gets the job as a
// callback, and a failed run is reported here, before any window is tested.
template <typename Job>
Run MakeRun(Job job) {
    Run r;
    r.Copy = std::make_unique<Volume>("fat32");
    r.Worker = std::make_unique<TDefragThread>(r.Copy->Letter);
    EXPECT_TRUE(RunJob(*r.Worker, [&] { job(*r.Worker); }));
    return r;
}
// The static is filled on the first call and lives until the program ends, so the references and
// report pointers handed out stay valid for the whole test.
TDefragThread& AnalysedWorker() {
    static Run run = MakeRun([](TDefragThread& w) { w.AnalyzeVolume(dmDefrag); });
    return *run.Worker;
}
TDefragThread& DefraggedWorker() {
    static Run run = MakeRun([](TDefragThread& w) { w.DefragVolume(cmdManual, dmDefrag); });
    return *run.Worker;
}

// The report is only borrowed from the worker. The state is read at the time of the call, so a
// callback that uses this passes on the current one.
TReportVolume VolumeOf(TDefragThread& worker) { return {worker.FDefrag->FReport.get(), worker.FDefrag->FState.load()}; }

TEST(ReportWindow, AnalysisTabShowsFiguresListAndSuggestion) {
    TDefragThread& worker = AnalysedWorker();
    const TDefragReport& report = *worker.FDefrag->FReport;
    ASSERT_FALSE(report.Files().empty());
    TReportForm form;
    form.Volumes = [&] { return std::vector<TReportVolume>{VolumeOf(worker)}; };
    form.Context = [] {
        TReportContext c;
        c.Now = 46000.5;
        return c;
    };
    Open(form);
    ASSERT_EQ(form.TabCount(), 1);
    EXPECT_EQ(form.ReportPages()->tabText(0), QString::fromStdU16String(report.FVolumeName));
    TReportContent* content = form.Tab(0)->Content();
    // The expected texts come from the same functions over the same report, so this test checks
    // what the window displays and not the arithmetic behind it.
    const TReportFigures figures = ComputeReportFigures(report);
    EXPECT_EQ(LabelText(content, "Label_Attention"), QString("%1 files require defragmention").arg(figures.RequireDefrag));
    EXPECT_EQ(LabelText(content, "LabelTotalFilesDirs"), QString::number(report.FilesAndDirs()));
    EXPECT_EQ(LabelText(content, "LabelEclipseTime"), "00:00:00");
    EXPECT_EQ(LabelText(content, "LabelEndTime"), "");  // never set by an analysis
    EXPECT_EQ(LabelText(content, "FragmentionBContent"), QString::fromStdString(FormatReportPercent(figures.Before)));
    EXPECT_FALSE(LabelShown(content, "FragmentionAContent"));
    EXPECT_FALSE(LabelShown(content, "LabelDiskSize"));  // under the banner
    EXPECT_TRUE(LabelShown(content, "LabelStartTime"));
    EXPECT_TRUE(LabelShown(content, "Label_Suggestion"));
    // The limit is strict: at exactly 10 percent the advice is still "Defrag & Optimize".
    const QString expected = figures.WholePercent > 10 ? "Defrag Only" : "Defrag & Optimize";
    EXPECT_EQ(LabelText(content, "Label_Suggestion"), expected);

    // Opening order: by folder, descending; the file names of the run are all there.
    const TReportListModel* model = content->Model();
    ASSERT_EQ(model->rowCount(), int(report.Files().size()));
    // Each row is compared with the one above it. Equal folders are allowed, since several files
    // can share one.
    for (int r = 1; r < model->rowCount(); ++r)
        EXPECT_GE(CompareReportText(model->CellText(r - 1, rcPath).toStdU16String(), model->CellText(r, rcPath).toStdU16String()),
                  0)
            << r;
    bool big = false;
    for (int r = 0; r < model->rowCount(); ++r) big |= model->CellText(r, rcFileName) == "big1.bin";
    EXPECT_TRUE(big);
    EXPECT_EQ(model->CellText(0, rcResult), "Analyzed");
    // The list leaves room for the suggestion row, which sits 5 pixels below it.
    QTableView* list = content->List();
    auto* suggestion = content->findChild<QLabel*>("Label_Suggestion");
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A list at y 100 with
    // height 50 has bottom 149, so with a gap of 5 the label sits at 155.
    EXPECT_EQ(suggestion->y(), list->geometry().bottom() + 1 + TReportContent::kSuggestionGap);
    EXPECT_EQ(list->columnWidth(rcFileName), 160 - 18);
    SaveShot(form, "report-analysis");
    form.reject();
}

TEST(ReportWindow, DefragmentTabShowsAfterFigureAndNoSuggestion) {
    TDefragThread& worker = DefraggedWorker();
    TReportForm form;
    form.Volumes = [&] { return std::vector<TReportVolume>{VolumeOf(worker)}; };
    Open(form);
    ASSERT_EQ(form.TabCount(), 1);
    TReportContent* content = form.Tab(0)->Content();
    EXPECT_TRUE(LabelShown(content, "FragmentionAContent"));
    EXPECT_FALSE(LabelShown(content, "Label_Suggestion"));
    EXPECT_FALSE(LabelShown(content, "Label_Suggestion_Caption"));
    // Without a suggestion row the list reaches the lower edge of the content.
    EXPECT_EQ(content->List()->geometry().bottom() + 1, content->height());
    EXPECT_NE(LabelText(content, "LabelEndTime"), "");
    bool defragged = false;
    // One defragmented file is enough; other rows may carry other results.
    for (int r = 0; r < content->Model()->rowCount(); ++r) defragged |= content->Model()->CellText(r, rcResult) == "Defragged";
    EXPECT_TRUE(defragged);
    SaveShot(form, "report-defragment");
    form.reject();
}

TEST(ReportWindow, FirstHeaderClickSortsAscendingAndSizeSortsByClusters) {
    TDefragReport report;
    report.FVolumeName = u"Q:";
    report.FTotalClusters = 1000;
    // The sizes are chosen so that the two possible orders disagree. By clusters the files run 2,
    // 10, 90 and bytes-big comes first; by bytes they run 1000, 5000, 900000 and it would come
    // last.
    report.AddFile(Entry(u"Q:\\a\\bytes-big", FS_FRAGMENTED, 2, 900000));
    report.AddFile(Entry(u"Q:\\b\\clusters-big", FS_FRAGMENTED, 90, 1000));
    report.AddFile(Entry(u"Q:\\c\\odd", 6, 10, 5000));  // not a status the list names
    TReportForm form;
    form.Volumes = [&] { return std::vector<TReportVolume>{{&report, esAnalyzed}}; };
    Open(form);
    TReportContent* content = form.Tab(0)->Content();
    const TReportListModel* model = content->Model();
    EXPECT_EQ(model->CellText(0, rcFileName), "odd");  // opened by folder, descending
    EXPECT_EQ(model->CellText(0, rcResult), "");
    // Emits the header's signal directly, with no mouse event. The list opened in descending
    // order, yet the first click on a new column must sort ascending; the second click on it
    // reverses the order.
    content->List()->horizontalHeader()->sectionClicked(rcSize);
    EXPECT_FALSE(ReportSortState().Descending);
    EXPECT_EQ(model->CellText(0, rcFileName), "bytes-big");
    EXPECT_EQ(model->CellText(2, rcFileName), "clusters-big");
    content->List()->horizontalHeader()->sectionClicked(rcSize);
    EXPECT_EQ(model->CellText(0, rcFileName), "clusters-big");
    form.reject();
}

TEST(ReportWindow, OpeningSortStopsAtFiveThousandRows) {
    // 4999 rows are still sorted on opening and 5000 are not, which puts the limit exactly between
    // the two.
    for (const int count : {4999, 5000}) {
        TDefragReport report;
        report.FVolumeName = u"R:";
        for (int i = 0; i < count; ++i) {
            char16_t folder[16];
            // Writes i as five digits from the right, so 4998 becomes 04998. The leading zeroes
            // make text order equal to number order. The array gets no terminator, so its length
            // is passed along.
            for (int d = 0, v = i; d < 5; ++d, v /= 10) folder[4 - d] = char16_t(u'0' + v % 10);
            report.AddFile(Entry(u"R:\\" + std::u16string(folder, 5) + u"\\f", FS_FRAGMENTED, 1, 1));
        }
        TReportForm form;
        form.Volumes = [&] { return std::vector<TReportVolume>{{&report, esAnalyzed}}; };
        Open(form);
        const TReportListModel* model = form.Tab(0)->Content()->Model();
        ASSERT_EQ(model->rowCount(), count);
        // Files are added in ascending order. Sorted descending, the last folder, 04998, comes
        // first; left unsorted, the first one added, 00000, stays on top.
        const QString first = count == 4999 ? "R:\\04998\\" : "R:\\00000\\";
        EXPECT_EQ(model->CellText(0, rcPath), first) << count;
        form.reject();
    }
}

TEST(ReportWindow, ReopeningRebuildsTabsFromTheCurrentReportsAndCentres) {
    TDefragReport c, d;
    c.FVolumeName = u"C:";
    d.FVolumeName = u"D:";
    c.AddFile(Entry(u"C:\\x", FS_FRAGMENTED, 3, 3000));
    std::vector<TReportVolume> ticked{{&c, esAnalyzed}};
    QWidget main;
    main.setGeometry(100, 80, 756, 564);
    main.show();
    TReportForm form;
    form.MainWindow = &main;
    // Captures the list by reference, so volumes added or removed between openings show up the
    // next time.
    form.Volumes = [&] { return ticked; };
    // Counts translations per opening, not per tab: the second opening has two tabs but raises the
    // count only from 1 to 2.
    int translated = 0;
    form.Translate = [&](QWidget*) { ++translated; };
    Open(form);
    EXPECT_EQ(form.TabCount(), 1);
    EXPECT_EQ(translated, 1);
    const QRect mainFrame = main.frameGeometry();
    // Centred by the outer frames with whole-number division. For a main frame 756 wide at x 100
    // and a form 700 wide, the left edge is 100 + 56 / 2 = 128.
    EXPECT_EQ(form.frameGeometry().left(), mainFrame.left() + (mainFrame.width() - form.frameGeometry().width()) / 2);
    EXPECT_EQ(form.frameGeometry().top(), mainFrame.top() + (mainFrame.height() - form.frameGeometry().height()) / 2);
    form.CloseBtn()->click();
    EXPECT_EQ(form.TabCount(), 0);  // tabs live only while the window shows

    // Added while the window is closed, so the two rows expected below prove that the list is
    // built again from the report.
    c.AddFile(Entry(u"C:\\y", FS_FRAGMENTED, 3, 3000));
    ticked.push_back({&d, esIdle});
    Open(form);
    ASSERT_EQ(form.TabCount(), 2);
    EXPECT_EQ(translated, 2);
    EXPECT_EQ(form.Tab(0)->Content()->Model()->rowCount(), 2);
    EXPECT_EQ(form.ReportPages()->tabText(1), "D:");
    EXPECT_EQ(form.ReportPages()->currentIndex(), 0);
    // A volume never analysed: zero counts, an empty list, "00:00:00".
    TReportContent* never = form.Tab(1)->Content();
    EXPECT_EQ(never->Model()->rowCount(), 0);
    EXPECT_EQ(LabelText(never, "LabelEclipseTime"), "00:00:00");
    EXPECT_EQ(LabelText(never, "FragmentionBContent"), "0.00%");
    form.reject();

    // With no volume ticked the form must still open, just without tabs.
    ticked.clear();
    Open(form);
    EXPECT_EQ(form.TabCount(), 0);
    form.reject();
}

TEST(ReportWindow, SuggestionReadsTheOptimisationTimeAndTheLanguage) {
    TDefragReport report;
    report.FVolumeName = u"E:";
    report.FTotalClusters = 10000;
    report.AddFile(Entry(u"E:\\f", FS_FRAGMENTED, 10, 100));
    const double now = 46000.5;
    // Half a day or less of distance is not assumed here; the two openings only pin the change:
    // 0.5 before now gives the "not needed" text, and 1.0 before now already gives the usual
    // advice.
    double optimized = now - 0.5;
    TReportForm form;
    form.Volumes = [&] { return std::vector<TReportVolume>{{&report, esAnalyzed}}; };
    char asked = 0;
    form.Context = [&] {
        // Built anew whenever the form asks. OptimizeTime refers to the local variable, so
        // changing that is enough for the next opening, and it notes the letter it was given,
        // which must be the E of "E:".
        TReportContext c;
        c.Now = now;
        c.OptimizeTime = [&](char letter) {
            asked = letter;
            return optimized;
        };
        // Translates two keys and returns the default for the rest, so the untranslated advice in
        // the second opening appears in English.
        c.Texts = [](std::string_view section, std::string_view key, std::string_view def) {
            if (section == "M" && key == "NotNeedDefrag") return std::string("Nicht nötig");
            if (section == "ReportContent" && key == "ReportList.Column[3].Caption") return std::string("Pfad");
            return std::string(def);
        };
        return c;
    };
    Open(form);
    TReportContent* content = form.Tab(0)->Content();
    EXPECT_EQ(asked, 'E');
    EXPECT_EQ(LabelText(content, "Label_Suggestion"), QString("Nicht nötig"));
    EXPECT_EQ(content->Model()->headerData(rcPath, Qt::Horizontal, Qt::DisplayRole).toString(), "Pfad");
    form.reject();
    optimized = now - 1.0;
    Open(form);
    EXPECT_EQ(LabelText(form.Tab(0)->Content(), "Label_Suggestion"), "Defrag & Optimize");
    form.reject();
}

}  // namespace
}  // namespace tidewell::e2e

int main(int argc, char** argv) {
    // Has to come before QApplication is constructed, because that is when Qt picks its platform
    // plugin. The application object in turn must exist before a test creates a widget.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tidewell::InitPictureResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
