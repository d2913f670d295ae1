// The shutdown window with a replaced power service: the fade on known pixels, the countdown
// to 0, Cancel at every second, the main window's hooks. Nothing is ever powered off.
#include "components/Pictures.h"
#include "shutdown/PShutdown.h"
#include "shutdown/PowerService.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

namespace tidewell {
namespace {

// Counts the calls instead of acting on them. Refusing PowerOff keeps the window open, so the
// tests can inspect its state after the countdown has reached 0.
struct FakePower : TPowerService {
    int PowerOffs = 0;
    int ScreenSaverCloses = 0;
    int SecondsWhenSaverClosed = -1;
    bool PowerOff() override {
        ++PowerOffs;
        return false;  // refused: the window stays at 0
    }
    void CloseScreenSaver() override { ++ScreenSaverCloses; }
};

// Reads the four raw bytes of one pixel, so it only suits 32-bit formats. On a little-endian
// machine they come in the order blue, green, red, fourth byte.
std::array<int, 4> Bytes(const QImage& image, int x, int y) {
    const uchar* p = image.constScanLine(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// Builds a row of two equal pixels. The fourth byte starts at 0xFF so that a test can see the fade
// overwrite it.
QImage Picture(QImage::Format format, std::array<uchar, 3> bgr) {
    QImage image(2, 1, format);
    for (int x = 0; x < 2; ++x) {
        uchar* p = image.scanLine(0) + 4 * x;
        p[0] = bgr[0];
        p[1] = bgr[1];
        p[2] = bgr[2];
        p[3] = 0xFF;
    }
    return image;
}

TEST(FadeToGray, KnownPixelsAndCompoundingLevels) {
    QImage image = Picture(QImage::Format_RGB32, {200, 100, 50});
    // gray = (200 x 77 + 100 x 151 + 50 x 28) div 256 = 124; B: 200 + (1 x -76) div 10 = 193.
    FadeToGray(image, 1);
    // The other channels follow the same rule: G is 100 + 24 div 10 = 102 and R is 50 + 74 div 10
    // = 57. The fourth byte drops from 0xFF to 0.
    EXPECT_EQ(Bytes(image, 0, 0), (std::array<int, 4>{193, 102, 57, 0}));
    // Level 2 on the faded picture: gray 124 again; B: 193 + (2 x -69) div 10 = 180
    // (-13.8 truncated toward zero), G: 102 + 44 div 10 = 106, R: 57 + 134 div 10 = 70.
    FadeToGray(image, 2);
    // Checking the second pixel this time shows that the fade covers the whole row.
    EXPECT_EQ(Bytes(image, 1, 0), (std::array<int, 4>{180, 106, 70, 0}));
    // Level 10 makes every channel the grey value.
    FadeToGray(image, 10);
    // At level 10 the full difference is added, so each channel lands on the grey value itself:
    // (13860 + 16006 + 1960) div 256 = 124.
    const auto grey = Bytes(image, 0, 0);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    EXPECT_EQ(grey[0], (180 * 77 + 106 * 151 + 70 * 28) / 256);

    QImage other(2, 1, QImage::Format_RGB888);  // not 32-bit: untouched
    other.fill(QColor(10, 200, 30));
    const QImage before = other;
    FadeToGray(other, 5);
    EXPECT_EQ(other, before);
}

class ShutdownWindow : public ::testing::Test {
protected:
    // Shared with the window, so the counters stay readable after a window is gone. GoogleTest
    // builds a new fixture for each test, so they start from zero every time.
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    int unchecked = 0;
    std::vector<bool> polling;

    // The hooks are set before show() because showing the window already calls PausePolling(true).
    // Processing events then lets the pending show and paint work finish before a test looks at
    // the window.
    std::unique_ptr<TShutdown> Open() {
        auto w = std::make_unique<TShutdown>(power);
        w->UncheckAutoShutdown = [this] { ++unchecked; };
        w->PausePolling = [this](bool paused) { polling.push_back(paused); };
        w->show();
        QApplication::processEvents();
        return w;
    }
    static QString Countdown(TShutdown& w) { return w.findChild<QLabel*>("Label_countdown")->text(); }
};

TEST_F(ShutdownWindow, CountsDownToZeroAndAsksForPowerOffOnce) {
    auto w = Open();
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(power->ScreenSaverCloses, 1);
    EXPECT_EQ(Countdown(*w), "30");
    EXPECT_TRUE(w->Timer()->isActive());
    EXPECT_EQ(w->Timer()->interval(), 1000);
    EXPECT_EQ(polling, std::vector<bool>{true});
    auto* panel = w->findChild<QWidget*>("Panel_shutdown");
    // The panel has to sit in the centre, with 314 by 200 as its size.
    EXPECT_EQ(panel->x(), (w->width() - 314) / 2);
    EXPECT_EQ(panel->y(), (w->height() - 200) / 2);
    // The tick handler is called directly, so 30 seconds pass in an instant. No events are
    // processed in the loop, so the real timer cannot add a tick of its own. The 29 calls take the
    // label from 30 to 1.
    for (int s = 29; s >= 1; --s) {
        w->Timer_shutdownTimer();
        EXPECT_EQ(Countdown(*w), QString::number(s));
        EXPECT_EQ(power->PowerOffs, 0) << s;
    }
    // The thirtieth tick is the one that asks for power off, and it also stops the timer so the
    // request is not repeated.
    w->Timer_shutdownTimer();
    EXPECT_EQ(Countdown(*w), "0");
    EXPECT_EQ(power->PowerOffs, 1);
    EXPECT_FALSE(w->Timer()->isActive());
    EXPECT_TRUE(w->isVisible());  // refused: the window stays at 0
    EXPECT_EQ(unchecked, 0);
}

TEST_F(ShutdownWindow, SnapshotReachesItsFinalGreyAfterTenSeconds) {
    auto w = Open();
    const QImage first = w->Snapshot();
    // Without a snapshot there is nothing to fade, so the test is skipped rather than failed.
    if (first.isNull()) GTEST_SKIP() << "this platform gives no screen snapshot";
    // Bytes() below relies on four bytes per pixel, so this has to hold before any pixel is read.
    ASSERT_EQ(first.format(), QImage::Format_RGB32);
    // Ten ticks bring the counter from 30 to 20. The fade works on the already faded picture each
    // time, and by now every sampled pixel must have three equal channels.
    for (int i = 0; i < 10; ++i) w->Timer_shutdownTimer();
    const QImage grey = w->Snapshot();
    for (int y = 0; y < grey.height(); y += 17)
        for (int x = 0; x < grey.width(); x += 13) {
            const auto p = Bytes(grey, x, y);
            ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
        }
    for (int i = 0; i < 5; ++i) w->Timer_shutdownTimer();
    EXPECT_EQ(w->Snapshot(), grey);  // from 19 seconds left on the picture stays
    const QString dir = QString(TIDEWELL_SCREENSHOT_DIR);
    // QPixmap::save does not create folders, so the target has to exist first.
    std::filesystem::create_directories(dir.toStdString());
    EXPECT_TRUE(w->grab().save(dir + "/shutdown-window.png"));
}

TEST_F(ShutdownWindow, CancelAtAnySecondLeavesTheMachineOnAndUnchecksTheBox) {
    // Cancels after 0, 1, 2 and so on up to kSeconds - 1 ticks, the last moment before power off
    // would be requested. Each pass opens a new window, while the fake power service and the
    // unchecked counter carry over.
    for (int ticks = 0; ticks < TShutdown::kSeconds; ++ticks) {
        polling.clear();
        auto w = Open();
        for (int i = 0; i < ticks; ++i) w->Timer_shutdownTimer();
        // click() runs the connected handler before it returns, so the checks can follow without
        // processing events.
        w->findChild<QPushButton*>("Button_cancel_shutdown")->click();
        EXPECT_FALSE(w->isVisible()) << ticks;
        EXPECT_FALSE(w->Timer()->isActive()) << ticks;
        // The counter is never reset, so ticks + 1 means exactly one call for each window
        // cancelled so far: 1 after the first pass, 2 after the second.
        EXPECT_EQ(unchecked, ticks + 1);
        // The list is cleared before each window opens, so it holds one pause from the showing and
        // one resume from the cancel.
        EXPECT_EQ(polling, (std::vector<bool>{true, false})) << ticks;
    }
    EXPECT_EQ(power->PowerOffs, 0);
}

TEST_F(ShutdownWindow, EachShowingStartsAFreshCountdown) {
    // Twelve ticks leave 18 seconds. Showing the same window object again must go back to 30 and
    // close the screen saver a second time.
    auto w = Open();
    for (int i = 0; i < 12; ++i) w->Timer_shutdownTimer();
    w->Button_cancel_shutdownClick();
    w->show();
    QApplication::processEvents();
    EXPECT_EQ(w->Seconds(), 30);
    EXPECT_EQ(Countdown(*w), "30");
    EXPECT_EQ(power->ScreenSaverCloses, 2);
    w->reject();
}

}  // namespace
}  // namespace tidewell

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is being constructed, so the variable must
    // be set before that. It lets the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tidewell::InitPictureResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
