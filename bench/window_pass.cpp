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
// folders the job found, then what else a user feels: the window's start-up (its volume
// list and workers made, the window shown), the longest the window thread went without
// running a timer due every 5 ms during the job, and the program's resident memory once
// the job is over and the window idle. Exit status 1 when the job did not finish within
// ten minutes.
#include "mainwindow/PMainForm.h"
#include "worker/DefragThread.h"

#include <QApplication>
#include <QByteArrayList>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace tidewell;

namespace {

bool WriteFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// The program's resident memory now (Linux's /proc), 0 when it cannot be read.
long long ResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong() << 10;
    return 0;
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
    QElapsedTimer startUp;
    startUp.start();
    TMainForm form(std::move(options));
    form.Hooks.ShowMessage = [](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); };
    form.Hooks.ViewReport = [](TMainForm&, int) {};
    if (!form.FormCreate() || form.RowCount() < 1) {
        std::fprintf(stderr, "window_pass: the window found no volume in %s\n", image.constData());
        return 2;
    }
    form.show();
    const double startUpSeconds = double(startUp.nsecsElapsed()) / 1e9;

    QElapsedTimer clock;
    int status = 1;
    // The window thread's responsiveness: a timer due every 5 ms, and the longest gap between
    // two of its runs.
    QElapsedTimer sinceBeat;
    qint64 longestGap = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceBeat.nsecsElapsed());
        sinceBeat.start();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (form.Worker(0)->JobsFinished() > 0) {
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            longestGap = std::max(longestGap, sinceBeat.nsecsElapsed());
            std::printf("%.3f s  %lld files and folders  start-up %.3f s  longest wait %.1f ms  idle %lld MB\n", seconds,
                        static_cast<long long>(form.Worker(0)->FDefrag->FReport->FilesAndDirs()), startUpSeconds,
                        double(longestGap) / 1e6, ResidentBytes() >> 20);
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
        sinceBeat.start();
        beat.start(5);
    });
    app.exec();
    return status;
}
