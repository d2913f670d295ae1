// A pass of the window program timed as a user sees it: the scheduled start of one volume,
// from the moment the run is handed to the volume's worker to the end of its job, with the
// window shown (offscreen) and its cluster map drawn on the window thread. The job is the
// one `tidewell-cli defrag IMAGE --method METHOD` runs (the analysis, then the pass), so the
// two times side by side show what the window adds; METHOD analyze times the analysis alone
// (what the Analyze button starts; `tidewell-cli analyze IMAGE` beside it).
//   QT_QPA_PLATFORM=offscreen window_pass IMAGE METHOD     METHOD: defrag, fast, deep, analyze
// APPDATA, TIDEWELL_SYS_ROOT and TIDEWELL_DEV_ROOT as for the CLI (bench/pass_bench_common.sh
// sets them); drives.ini (D: = IMAGE) and config.ini in APPDATA's configuration folder are
// written here. IMAGE is defragmented: pass a copy. Prints the seconds and the files and
// folders the job found; exit status 1 when the job did not finish within ten minutes.
#include "mainwindow/PMainForm.h"
#include "worker/DefragThread.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstring>
#include <optional>

using namespace tidewell;

namespace {

bool WriteFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_pass IMAGE defrag|fast|deep|analyze\n");
        return 2;
    }
    const char* type = std::strcmp(argv[2], "defrag") == 0    ? "0"
                       : std::strcmp(argv[2], "fast") == 0    ? "1"
                       : std::strcmp(argv[2], "deep") == 0    ? "2"
                       : std::strcmp(argv[2], "analyze") == 0 ? "0"
                                                              : nullptr;
    const bool analyzeOnly = std::strcmp(argv[2], "analyze") == 0;
    const QByteArray appData = qgetenv("APPDATA");
    if (!type || appData.isEmpty()) {
        std::fprintf(stderr, "window_pass: METHOD is defrag, fast, deep or analyze, and APPDATA must be set\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString config = QString::fromLocal8Bit(appData) + QStringLiteral("/Norvane/Norvane Tidewell");
    QDir().mkpath(config);
    const QByteArray image = QFile::encodeName(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
    if (!WriteFile(config + QStringLiteral("/drives.ini"), "[Drives]\nD=" + image + "\n") ||
        !WriteFile(config + QStringLiteral("/config.ini"),
                   QByteArray("[Setting]\nEnableTrayPrompt=0\n[Tidewell]\nEnableTidewell=0\n[Schedule]\nscheduledisk=D\n"
                              "DefragType=") +
                       type + "\n")) {
        std::fprintf(stderr, "window_pass: cannot write the configuration in %s\n", qPrintable(config));
        return 2;
    }

    TMainForm::TOptions options;
    options.TrayAvailable = [] { return false; };
    options.SystemVolume = [] { return std::optional<char>(); };
    TMainForm form(std::move(options));
    form.Hooks.ShowMessage = [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); };
    form.Hooks.ViewReport = [](TMainForm&, int) {};
    if (!form.FormCreate() || form.RowCount() < 1) {
        std::fprintf(stderr, "window_pass: the window found no volume in %s\n", image.constData());
        return 2;
    }
    form.show();

    QElapsedTimer clock;
    int status = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (form.Worker(0)->JobsFinished() > 0) {
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            std::printf("%.3f s  %lld files and folders\n", seconds,
                        static_cast<long long>(form.Worker(0)->FDefrag->FReport->FilesAndDirs()));
            status = 0;
            app.quit();
        } else if (clock.elapsed() > 600000) {
            app.quit();
        }
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        if (analyzeOnly)
            form.Worker(0)->AnalyzeVolume(dmDefrag);
        else
            form.RunSchedule(false);
        poll.start(1);
    });
    app.exec();
    return status;
}
