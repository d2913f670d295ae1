// The map drawn on the window: the canvas's pixels, the synchronizer's hand-over and its
// abandonment, a real worker analysing an image through both, and a shutdown while a worker
// waits on the window thread.
#include "mapcanvas/QtMapCanvas.h"
#include "mapcanvas/QtShowThread.h"

#include "map/DefragMap.h"
#include "platform/drives/DriveTable.h"
#include "worker/DefragThread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

using namespace tidewell;
using namespace tidewell::mapcanvas;

namespace {

namespace fs = std::filesystem;

// Counts the requests that came from another thread, then hands them on.
class CountingShowThread final : public TShowThread {
public:
    explicit CountingShowThread(std::shared_ptr<TShowThread> inner) : FInner(std::move(inner)) {}
    void Synchronize(const std::function<void()>& work) override {
        if (QThread::currentThread() != qApp->thread()) ++FromWorkers;
        FInner->Synchronize(work);
    }
    std::atomic<int> FromWorkers{0};

private:
    std::shared_ptr<TShowThread> FInner;
};

// Ends the process when a test hangs, so a deadlock fails quickly instead of at the timeout.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : FThread([this, seconds] {
              for (int i = 0; i < seconds * 10 && !FDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
              if (!FDone) {
                  std::fprintf(stderr, "deadlock: the test did not end within %d s\n", seconds);
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        FDone = true;
        FThread.join();
    }

private:
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

// A private copy of an end-to-end fixture image under its own letter, in a drive table
// that sees no host device.
struct FixtureVolume {
    QTemporaryDir Dir;
    std::u16string Letter;

    explicit FixtureVolume(const std::string& name) {
        const std::string folder = std::string(TIDEWELL_FIXTURE_DIR) + "/e2e";
        const std::string command = "bash '" E2E_SCRIPT "' '" + folder + "' " + name + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        const std::string root = Dir.path().toStdString();
        fs::create_directories(root + "/sys/class/block");
        fs::create_directories(root + "/dev");
        fs::create_directories(root + "/config");
        platform::drives::Environment env;
        env.sysRoot = root + "/sys";
        env.devRoot = root + "/dev";
        env.configFolder = root + "/config";
        platform::drives::setEnvironment(env);
        const std::string image = root + "/" + name + ".img";
        fs::copy_file(folder + "/" + name + ".img", image);
        if (auto letter = platform::drives::attachPath(image)) Letter = {char16_t(letter.value()), u':'};
    }
};

// Abandons the synchronizer when a test leaves early, before its worker is joined.
struct AbandonOnExit {
    std::shared_ptr<TQtShowThread> Sync;
    ~AbandonOnExit() { Sync->Abandon(); }
};

QRgb Pixel(TColor color) { return TQtMapCanvas::ToQColor(color).rgb(); }

}  // namespace

class MapCanvasTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TDefragThread::SetThreadSetup({}); }
    void blocksAreTilesWithAGridLine();
    void requestsRunOnTheWindowThreadWhileTheWorkerWaits();
    void abandonReleasesAWaitingWorkerWithoutRunningItsRequest();
    void workerAnalysesAnImageThroughTheCanvas();
    void shutdownWhileAWorkerDrawsEndsCleanly();
};

void MapCanvasTest::blocksAreTilesWithAGridLine() {
    TQtMapCanvas canvas;
    canvas.SetGeometry(590, 180, 10, 10, 59, 18);
    QCOMPARE(canvas.GetImage()->size(), QSize(590, 180));
    TBlockPaint block;
    block.Column = 3;
    block.Row = 2;
    block.Left = 30;
    block.Top = 20;
    block.Width = 10;
    block.Height = 10;
    block.Color = 0x00293CE7;  // red as 0x00BBGGRR
    canvas.DrawBlock(block);
    canvas.EndDraw();
    const QImage& image = canvas.GetImage()->Image();
    QCOMPARE(image.pixel(30, 20), qRgb(0xE7, 0x3C, 0x29));
    QCOMPARE(image.pixel(38, 28), qRgb(0xE7, 0x3C, 0x29));
    QCOMPARE(image.pixel(39, 25), qRgb(255, 255, 255));               // right-hand column
    QCOMPARE(image.pixel(34, 29), qRgb(255, 255, 255));               // bottom row
    QCOMPARE(image.pixel(29, 20), Pixel(kDefaultMapColors[mcFree]));  // the neighbour untouched
    QCOMPARE(image.pixel(40, 20), Pixel(kDefaultMapColors[mcFree]));

    // A block outside the picture changes nothing; paintEvent shows the image as it is.
    block.Left = 585;
    canvas.DrawBlock(block);
    canvas.EndDraw();
    QCOMPARE(image.pixel(587, 22), Pixel(kDefaultMapColors[mcFree]));
    const QImage shown = canvas.GetImage()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown, image);

    canvas.DrawCaption(u"C:\\dir\\file.txt");
    canvas.DrawProgress(42);
    QCOMPARE(canvas.GetLabel()->text(), QString("C:\\dir\\file.txt"));
    QCOMPARE(canvas.Progress(), 42);
}

void MapCanvasTest::requestsRunOnTheWindowThreadWhileTheWorkerWaits() {
    Watchdog watchdog(60);
    QObject context;
    auto sync = std::make_shared<TQtShowThread>(&context);
    QThread* ranOn = nullptr;
    sync->Synchronize([&] { ranOn = QThread::currentThread(); });
    QCOMPARE(ranOn, qApp->thread());  // from the window thread: at once

    std::atomic<bool> returned{false};
    std::atomic<int> value{0};
    std::jthread worker([&] {
        sync->Synchronize([&] {
            ranOn = QThread::currentThread();
            QThread::msleep(50);
            value = 7;
        });
        returned = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (sync->Waiting() == 0 && timer.elapsed() < 5000) QThread::msleep(5);  // no event loop
    QCOMPARE(sync->Waiting(), std::size_t(1));
    QThread::msleep(100);
    QVERIFY2(!returned, "the worker waits until the window thread ran its request");
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);  // the event loop runs the request
    worker.join();
    QCOMPARE(ranOn, qApp->thread());
    QCOMPARE(value.load(), 7);
    QCOMPARE(sync->Waiting(), std::size_t(0));
}

void MapCanvasTest::abandonReleasesAWaitingWorkerWithoutRunningItsRequest() {
    Watchdog watchdog(60);
    auto context = std::make_unique<QObject>();
    auto sync = std::make_shared<TQtShowThread>(context.get());
    std::atomic<bool> ran{false};
    std::jthread worker([&] { sync->Synchronize([&] { ran = true; }); });
    QElapsedTimer timer;
    timer.start();
    while (sync->Waiting() == 0 && timer.elapsed() < 5000) QThread::msleep(5);  // no event loop
    QCOMPARE(sync->Waiting(), std::size_t(1));
    sync->Abandon();
    worker.join();  // released without the window thread doing anything
    QCoreApplication::processEvents();
    QVERIFY(!ran);
    // Later requests from workers return at once; the window thread still draws directly.
    std::jthread later([&] { sync->Synchronize([&] { ran = true; }); });
    later.join();
    QVERIFY(!ran);
    sync->Synchronize([&] { ran = true; });
    QVERIFY(ran);

    // The window's end abandons by itself.
    auto other = std::make_shared<TQtShowThread>(context.get());
    QVERIFY(!other->Abandoned());
    context.reset();
    QVERIFY(other->Abandoned());
}

void MapCanvasTest::workerAnalysesAnImageThroughTheCanvas() {
    FixtureVolume volume("fat32");  // made first: under load that alone takes minutes
    Watchdog watchdog(120);
    QVERIFY(!volume.Letter.empty());
    QWidget window;
    auto sync = std::make_shared<TQtShowThread>(&window);
    auto counting = std::make_shared<CountingShowThread>(sync);
    auto canvas = std::make_shared<TQtMapCanvas>();
    canvas->GetImage()->setParent(&window);
    canvas->GetLabel()->setParent(&window);

    TDefragThread worker(volume.Letter);
    const AbandonOnExit abandon{sync};  // a failed check must not leave the worker waiting
    TDefragMap& map = *worker.FDefrag->FMap;
    map.SetShowThread(counting);
    map.AttachCanvas(canvas);
    QCOMPARE(canvas->GetImage()->size(), QSize(590, 180));
    QCOMPARE(map.Columns(), 59);
    QCOMPARE(map.Rows(), 18);

    const auto before = worker.JobsFinished();
    worker.AnalyzeVolume(dmDefrag);
    QTRY_VERIFY_WITH_TIMEOUT(worker.JobsFinished() > before, 120000);
    QCOMPARE(worker.FDefrag->FState.load(), std::uint8_t(esAnalyzed));
    QVERIFY2(counting->FromWorkers > 0, "the worker drew through the synchronizer");

    // Every block on the picture is what the map last drew there, which is what its counts
    // say; some blocks are in use.
    const QImage& image = canvas->GetImage()->Image();
    int used = 0;
    for (int row = 0; row < map.Rows(); ++row) {
        for (int column = 0; column < map.Columns(); ++column) {
            const TColor drawn = map.DrawnColor(column, row);
            QCOMPARE(drawn, map.GetColor(map.BlockCategory(column, row)));
            QCOMPARE(image.pixel(column * 10 + 4, row * 10 + 4), Pixel(drawn));
            QCOMPARE(image.pixel(column * 10 + 9, row * 10 + 4), qRgb(255, 255, 255));
            if (map.BlockCategory(column, row) != mcFree) ++used;
        }
    }
    QVERIFY(used > 0);
    QCOMPARE(canvas->Progress(), map.Position());
    QCOMPARE(canvas->GetLabel()->text(), QString::fromStdU16String(map.CaptionText()));
    map.AttachCanvas(nullptr);
}

void MapCanvasTest::shutdownWhileAWorkerDrawsEndsCleanly() {
    FixtureVolume volume("ntfs");
    Watchdog watchdog(120);
    QVERIFY(!volume.Letter.empty());
    auto window = std::make_unique<QWidget>();
    auto sync = std::make_shared<TQtShowThread>(window.get());
    auto canvas = std::make_shared<TQtMapCanvas>();
    canvas->GetImage()->setParent(window.get());

    auto worker = std::make_unique<TDefragThread>(volume.Letter);
    const AbandonOnExit abandon{sync};
    worker->FDefrag->FMap->SetShowThread(sync);
    worker->FDefrag->FMap->AttachCanvas(canvas);
    worker->AnalyzeVolume(dmDefrag);

    // The window thread stays away from its event loop: the worker's first drawing request
    // blocks it.
    QElapsedTimer timer;
    timer.start();
    while (sync->Waiting() == 0 && worker->JobsFinished() == 0 && timer.elapsed() < 60000) QThread::msleep(2);
    QVERIFY2(sync->Waiting() == 1, "the worker waits on the window thread");

    // Closing: abandon first, then stop and join the worker, then the window goes.
    sync->Abandon();
    worker->StopDefrag();
    worker.reset();
    window.reset();
    QCoreApplication::processEvents();
    QVERIFY(sync->Abandoned());
    QCOMPARE(sync->Waiting(), std::size_t(0));
}

QTEST_MAIN(MapCanvasTest)
#include "MapCanvasTest.moc"
