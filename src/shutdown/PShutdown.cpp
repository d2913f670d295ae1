/*
 * Covers one screen with a snapshot of itself, fades it to grey during a countdown and asks the
 * power service to switch the machine off at zero. Showing the window runs FormShow, which resets
 * the count, takes the snapshot, pauses polling and starts the timer; each tick then updates the
 * digits and, early on, the picture. Closing goes through done, which stops the timer and resumes
 * polling. Cancel also clears the automatic shutdown choice first.
 */
#include "shutdown/PShutdown.h"

#include "shutdown/PowerService.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

namespace tidewell {

namespace {
// The three weights add up to 256, the divisor used below, so a pixel that is already grey keeps
// its value and white stays 255.
constexpr int kBlueWeight = 77;
constexpr int kGreenWeight = 151;
constexpr int kRedWeight = 28;
constexpr int kCaptionPixels = 16;
constexpr int kCountdownPixels = 85;
constexpr int kCaptionTop = 6;
constexpr int kCaptionLeft = 8;
constexpr int kCaptionMinPixels = 11;
constexpr int kCountdownTop = 45;
constexpr int kCountdownHeight = 100;
constexpr int kCancelWidth = 75;
constexpr int kCancelHeight = 25;
constexpr int kCancelBottomGap = 15;
}  // namespace

// Only the two listed formats are touched, because the loop relies on four bytes per pixel in a
// fixed order. With level 5 and B, G, R of 200, 100, 50, gray is 31900 / 256 = 124 and the pixel
// becomes 162, 112, 87. Level 10 puts all three channels exactly on gray.
void FadeToGray(QImage& picture, int level) {
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32) return;
    for (int y = 0; y < picture.height(); ++y) {
        // Bytes in memory are B, G, R and the fourth byte, as in a 32-bit bitmap.
        uchar* p = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x, p += 4) {
            const int b = p[0], g = p[1], r = p[2];
            const int gray = (b * kBlueWeight + g * kGreenWeight + r * kRedWeight) / 256;
            p[0] = uchar(b + level * (gray - b) / 10);
            p[1] = uchar(g + level * (gray - g) / 10);
            p[2] = uchar(r + level * (gray - r) / 10);
            p[3] = 0;
        }
    }
}

// Builds all the controls once but leaves the timer stopped; FormShow starts it, so a window that
// is created and never shown counts nothing down.
TShutdown::TShutdown(std::shared_ptr<TPowerService> power, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), FPower(std::move(power)) {
    setObjectName("Shutdown");
    setModal(true);
    FScreenSnap = new QLabel(this);
    FScreenSnap->setObjectName("Image_screen_snap");
    FPanel = new QFrame(this);
    FPanel->setObjectName("Panel_shutdown");
    FPanel->resize(kPanelWidth, kPanelHeight);
    FPanelImage = new QLabel(FPanel);
    FPanelImage->setObjectName("Image_shutdown");
    FPanelImage->setPixmap(QPixmap(":/tidewell/pictures/shutdown_panel.png"));
    FPanelImage->setGeometry(0, 0, kPanelWidth, kPanelHeight);
    FCaption = new QLabel("Norvane Tidewell - Auto Shutdown", FPanel);
    FCaption->setObjectName("Label_caption");
    FCaption->setAccessibleDescription("id:Label_caption");
    QFont caption = FCaption->font();
    caption.setPixelSize(kCaptionPixels);
    caption.setBold(true);
    FCaption->setFont(caption);
    FCaption->setStyleSheet("color: #ffffff;");
    FCaption->setGeometry(kCaptionLeft, kCaptionTop, kPanelWidth - 2 * kCaptionLeft, kCaptionPixels + 8);
    // The title keeps its 16 pixels where the font allows; a wider font gets a smaller size
    // rather than a cut-off title.
    while (caption.pixelSize() > kCaptionMinPixels &&
           QFontMetrics(caption).horizontalAdvance(FCaption->text()) > FCaption->width()) {
        // Shrinks one pixel at a time until the title fits its 298 pixels (314 less 8 on each
        // side). At 11 pixels the loop ends even if the text is still wider, which also guarantees
        // that it terminates.
        caption.setPixelSize(caption.pixelSize() - 1);
        FCaption->setFont(caption);
    }
    FCountdown = new QLabel("30", FPanel);
    FCountdown->setObjectName("Label_countdown");
    FCountdown->setAccessibleDescription("id:Label_countdown");
    QFont digits("Arial");
    digits.setPixelSize(kCountdownPixels);
    digits.setBold(true);
    FCountdown->setFont(digits);
    FCountdown->setStyleSheet("color: #ff0000;");
    FCountdown->setAlignment(Qt::AlignCenter);
    FCountdown->setGeometry(0, kCountdownTop, kPanelWidth, kCountdownHeight);
    FCancel = new QPushButton("Cancel", FPanel);
    FCancel->setObjectName("Button_cancel_shutdown");
    FCancel->setAccessibleDescription("id:Button_cancel_shutdown");
    // Centres the button near the bottom edge: x is (314 - 75) / 2 = 119 and y is 200 - 25 - 15 =
    // 160.
    FCancel->setGeometry((kPanelWidth - kCancelWidth) / 2, kPanelHeight - kCancelHeight - kCancelBottomGap, kCancelWidth,
                         kCancelHeight);
    connect(FCancel, &QPushButton::clicked, this, &TShutdown::Button_cancel_shutdownClick);
    FTimer = new QTimer(this);
    FTimer->setObjectName("Timer_shutdown");
    FTimer->setInterval(kTickMs);
    connect(FTimer, &QTimer::timeout, this, &TShutdown::Timer_shutdownTimer);
}

void TShutdown::CaptureScreen() {
    QScreen* screen = MainWindow && MainWindow->screen() ? MainWindow->screen() : QGuiApplication::primaryScreen();
    // Without a screen the earlier snapshot and window geometry stay as they were.
    if (!screen) return;
    const QRect area = screen->geometry();
    // The whole screen as a 32-bit picture; the window covers exactly that screen.
    FSnapshot = screen->grabWindow(0).toImage();
    // Other 32-bit layouts, such as premultiplied alpha, are brought to a format that FadeToGray
    // accepts. A picture of another depth is kept as grabbed and is shown without fading.
    if (FSnapshot.depth() == 32) FSnapshot = FSnapshot.convertToFormat(QImage::Format_RGB32);
    setGeometry(area);
    FScreenSnap->setGeometry(0, 0, area.width(), area.height());
    FScreenSnap->setPixmap(QPixmap::fromImage(FSnapshot));
}

// The order matters: the screen saver is asked to end before the screen is grabbed, and
// CaptureScreen sets the window's size before the panel is centred in it.
void TShutdown::FormShow() {
    if (FPower) FPower->CloseScreenSaver();
    FSeconds = kSeconds;
    FCountdown->setText(QString::number(FSeconds));
    CaptureScreen();
    FPanel->move((width() - FPanel->width()) / 2, (height() - FPanel->height()) / 2);
    // The flag pairs one pause with one resume in done, even if this method runs again while the
    // window is still open.
    if (PausePolling && !FPollingPaused) {
        PausePolling(true);
        FPollingPaused = true;
    }
    FTimer->start();
}

void TShutdown::Timer_shutdownTimer() {
    --FSeconds;
    FCountdown->setText(QString::number(FSeconds));
    if (FSeconds == 0) {
        // Stopping first means that one countdown sends one power-off request and the number never
        // goes below 0.
        FTimer->stop();
        // A refusal is not reported: the window stays at 0.
        if (FPower) FPower->PowerOff();
    }
    // The first tick leaves 29 seconds and fades by level 1; the tenth leaves 20 and fades by
    // level 10, after which the picture is fully grey.
    if (FSeconds >= kLastFadeSeconds) {
        // Faded in place, so the levels compound; below 20 seconds the picture stays.
        FadeToGray(FSnapshot, kSeconds - FSeconds);
        FScreenSnap->setPixmap(QPixmap::fromImage(FSnapshot));
    }
}

// Stops the count before calling out, so no tick can power the machine off while the choice is
// being cleared. reject then leads to done, which resumes polling.
void TShutdown::Button_cancel_shutdownClick() {
    FTimer->stop();
    if (UncheckAutoShutdown) UncheckAutoShutdown();
    reject();
}

void TShutdown::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; they must not restart the countdown or take a new snapshot.
    if (!event->spontaneous()) FormShow();
}

// QDialog's accept and reject both end here, so a closed window cannot go on counting towards a
// power-off. Polling resumes only after the base class has closed the dialog, and only if it was
// paused.
void TShutdown::done(int result) {
    FTimer->stop();
    QDialog::done(result);
    if (FPollingPaused && PausePolling) PausePolling(false);
    FPollingPaused = false;
}

}  // namespace tidewell
