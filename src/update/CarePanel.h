#pragma once
// The companion product's panel `PanelCLM` in the left column: a ten-picture animation
// (`ImageNote_Care_Animate`, stepped by `Timer_Care_Animate` every 200 ms), the caption
// `CareBtn` "Speed up PC!", the highlight `ImageDonate` shown while the mouse is over the
// transparent cover label `Label_Donate`, and a click that opens the companion page.

#include <QObject>
#include <QPixmap>
#include <QVector>

#include <functional>
#include <string>

class QLabel;
class QTimer;
class QWidget;

namespace tidewell::update {

inline constexpr int kCareAnimateInterval = 200;  // ms
inline constexpr int kCarePictureSize = 42;
inline constexpr int kCarePictureCount = 10;

/// The ten animation pictures ("Picture_0" to "Picture_9"), drawn by this program.
QVector<QPixmap> CarePictures();
/// The highlight behind the panel while the mouse is over it.
QPixmap CareHighlight(int width, int height);

class TCarePanel : public QObject {
    Q_OBJECT
public:
    /// Builds the panel's controls into `panel` (the window's `PanelCLM`); `open` opens a
    /// web page. The animation starts at once and runs for as long as the panel lives.
    TCarePanel(QWidget* panel, std::function<void(const std::string&)> open);

    int ImageIndex() const { return FImageIndex; }

    void Timer_Care_AnimateTimer();
    void StatusDonateBtnClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* FPanel;
    QLabel* ImageNote_Care_Animate;
    QLabel* CareBtn;
    QLabel* ImageDonate;
    QLabel* Label_Donate;
    QTimer* Timer_Care_Animate;
    QVector<QPixmap> FPictures;
    int FImageIndex = 0;
    std::function<void(const std::string&)> FOpen;
};

}  // namespace tidewell::update
