#pragma once
// TShutdown: after the last run, a borderless window on top of everything shows a snapshot
// of the screen fading to grey and counts down 30 seconds, then powers the machine off,
// unless the user presses "Cancel".

#include <QDialog>
#include <QImage>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace tidewell {

class TPowerService;

/// Fades a 32-bit picture towards grey by level (1..10), in place: for every pixel,
/// gray = (B x 77 + G x 151 + R x 28) div 256 and each of B, G, R becomes
/// c + level x (gray - c) div 10, truncated toward zero; the fourth byte becomes 0. A picture
/// of any other depth is left as it is.
void FadeToGray(QImage& picture, int level);

class TShutdown : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSeconds = 30;
    static constexpr int kTickMs = 1000;
    static constexpr int kLastFadeSeconds = 20;
    static constexpr int kPanelWidth = 314;
    static constexpr int kPanelHeight = 200;

    explicit TShutdown(std::shared_ptr<TPowerService> power, QWidget* parent = nullptr);

    /// Unchecks "Turn off computer after defragment" on the main window.
    std::function<void()> UncheckAutoShutdown;
    /// Pauses (true) and resumes (false) the main window's polling while this window shows.
    std::function<void(bool)> PausePolling;
    /// The window whose screen is covered; none: the primary screen.
    QWidget* MainWindow = nullptr;

    int Seconds() const { return FSeconds; }
    QImage Snapshot() const { return FSnapshot; }
    QTimer* Timer() const { return FTimer; }

    void FormShow();
    void Timer_shutdownTimer();
    void Button_cancel_shutdownClick();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void CaptureScreen();

    std::shared_ptr<TPowerService> FPower;
    int FSeconds = kSeconds;
    QImage FSnapshot;
    QLabel* FScreenSnap;
    QFrame* FPanel;
    QLabel* FPanelImage;
    QLabel* FCaption;
    QLabel* FCountdown;
    QPushButton* FCancel;
    QTimer* FTimer;
    bool FPollingPaused = false;
};

}  // namespace tidewell
