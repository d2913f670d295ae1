// Opening the report window on a report of 200,000 entries, on the offscreen platform: the
// rows built, sorted as the opening sorts them (not at all above 5,000 rows), the model set
// and the tab laid out. Goal: at most 2 s on the build machine.
#include "components/Pictures.h"
#include "report/PReportForm.h"
#include "report/PReportTab.h"
#include "report/ReportListModel.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace tidewell;

// A report with `count` entries spread over a few hundred folders.
std::unique_ptr<TDefragReport> MakeReport(int count) {
    auto report = std::make_unique<TDefragReport>();
    report->FVolumeName = u"C:";
    report->FTotalClusters = 50000000;
    for (int i = 0; i < count; ++i) {
        FILE_INFO f;
        const std::string path = "C:\\folder" + std::to_string(i % 397) + "\\sub" + std::to_string(i % 13) + "\\file number " +
                                 std::to_string(i) + ".dat";
        f.FileName.assign(path.begin(), path.end());
        f.Status = static_cast<std::uint8_t>(1 + i % 4);
        f.Clusters = 1 + std::uint32_t(i % 1000);
        f.ExtentCount = 2 + std::uint32_t(i % 40);
        f.FileSize = std::int64_t(i) * 4096;
        report->AddFile(f);
    }
    return report;
}

void OpenReport(benchmark::State& state) {
    const auto report = MakeReport(int(state.range(0)));
    TReportForm form;
    form.Volumes = [&] { return std::vector<TReportVolume>{{report.get(), esAnalyzed}}; };
    for (auto _ : state) {
        form.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(form.Tab(0)->Content()->Model()->rowCount());
        form.reject();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(OpenReport)->Arg(4999)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A column click on the 200,000-row list (sorts however long the list is).
void SortBySize(benchmark::State& state) {
    const auto report = MakeReport(200000);
    TReportForm form;
    form.Volumes = [&] { return std::vector<TReportVolume>{{report.get(), esAnalyzed}}; };
    form.show();
    QApplication::processEvents();
    for (auto _ : state) form.Tab(0)->Content()->ReportListColumnClick(rcSize);
    form.reject();
}
BENCHMARK(SortBySize)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tidewell::InitPictureResources();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
