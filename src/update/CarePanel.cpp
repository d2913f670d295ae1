/*
 * Fills a panel with an animated gauge, a caption and a mouse-over highlight, and opens the
 * companion page on a left click. The pictures are painted once at construction, and a timer then
 * cycles through them. Mouse events arrive through an event filter on the labels, which shows or
 * hides the highlight and passes clicks to StatusDonateBtnClick.
 */
#include "update/CarePanel.h"

#include "update/MakerLinks.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace tidewell::update {

QVector<QPixmap> CarePictures() {
    // A gauge whose green arc and needle sweep up in ten steps: the "speed up" motif.
    QVector<QPixmap> pictures;
    for (int i = 0; i < kCarePictureCount; ++i) {
        QPixmap p(kCarePictureSize, kCarePictureSize);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        const QRectF dial(4, 4, kCarePictureSize - 8, kCarePictureSize - 8);
        g.setPen(QPen(QColor(170, 184, 204), 4));
        // QPainter takes angles in sixteenths of a degree, counted anticlockwise from three
        // o'clock. The dial therefore starts at the lower left (225 degrees) and a negative span
        // runs 270 degrees clockwise to the lower right.
        g.drawArc(dial, 225 * 16, -270 * 16);
        // The first picture sweeps 27 degrees and the last the full 270; i + 1 keeps the first arc
        // from being empty.
        const double sweep = 270.0 * (i + 1) / kCarePictureCount;
        g.setPen(QPen(QColor(40, 170, 70), 4, Qt::SolidLine, Qt::RoundCap));
        g.drawArc(dial, 225 * 16, int(-sweep * 16));
        // The needle points to the end of the green arc. For i = 4 the sweep is 135, which leaves
        // 225 - 135 = 90 degrees: straight up.
        const double angle = (225.0 - sweep) * M_PI / 180.0;
        const QPointF centre = dial.center();
        const double r = dial.width() / 2 - 6;
        g.setPen(QPen(QColor(200, 60, 40), 2.5, Qt::SolidLine, Qt::RoundCap));
        // The sine is negated because y grows downwards on the pixmap.
        g.drawLine(centre, centre + QPointF(r * std::cos(angle), -r * std::sin(angle)));
        g.setBrush(QColor(60, 70, 90));
        g.setPen(Qt::NoPen);
        g.drawEllipse(centre, 3, 3);
        pictures.push_back(p);
    }
    return pictures;
}

QPixmap CareHighlight(int width, int height) {
    QPixmap p(width, height);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // The inset of one pixel leaves room for the outer half of the 1.5 pixel border, which would
    // otherwise be cut off at the edge.
    frame.addRoundedRect(QRectF(1, 1, width - 2, height - 2), 6, 6);
    g.fillPath(frame, QColor(255, 255, 255, 150));
    g.setPen(QPen(QColor(90, 140, 210), 1.5));
    g.drawPath(frame);
    return p;
}

// Being a child of the panel, this object is deleted along with it. All geometry comes from the
// panel's size at this moment, so the panel should have its final size before the call. Labels
// made later lie above earlier ones, which is why the highlight is created first, behind the
// picture and the caption.
TCarePanel::TCarePanel(QWidget* panel, std::function<void(const std::string&)> open)
    : QObject(panel), FPanel(panel), FPictures(CarePictures()), FOpen(std::move(open)) {
    const int w = panel->width();
    const int h = panel->height();

    ImageDonate = new QLabel(panel);
    ImageDonate->setObjectName(QStringLiteral("ImageDonate"));
    ImageDonate->setGeometry(0, 0, w, h);
    ImageDonate->setPixmap(CareHighlight(w, h));
    ImageDonate->hide();

    ImageNote_Care_Animate = new QLabel(panel);
    ImageNote_Care_Animate->setObjectName(QStringLiteral("ImageNote_Care_Animate"));
    ImageNote_Care_Animate->setGeometry((w - kCarePictureSize) / 2, 6, kCarePictureSize, kCarePictureSize);
    ImageNote_Care_Animate->setPixmap(FPictures[FImageIndex]);

    CareBtn = new QLabel(QStringLiteral("Speed up PC!"), panel);
    CareBtn->setObjectName(QStringLiteral("CareBtn"));
    CareBtn->setAlignment(Qt::AlignCenter);
    CareBtn->setWordWrap(true);  // translations are longer than "Speed up PC!"
    // The caption starts at 52, below the picture, and ends 2 pixels above the panel's bottom: a
    // height of 100 gives it 46. In a low panel it still gets 16 pixels, even if they reach past
    // the edge.
    CareBtn->setGeometry(0, 6 + kCarePictureSize + 4, w, std::max(16, h - kCarePictureSize - 12));

    // The transparent cover over everything takes the mouse for the whole panel.
    Label_Donate = new QLabel(panel);
    Label_Donate->setObjectName(QStringLiteral("Label_Donate"));
    Label_Donate->setGeometry(0, 0, w, h);
    Label_Donate->setCursor(Qt::PointingHandCursor);
    Label_Donate->raise();
    Label_Donate->installEventFilter(this);
    CareBtn->installEventFilter(this);
    panel->setCursor(Qt::PointingHandCursor);

    Timer_Care_Animate = new QTimer(this);
    Timer_Care_Animate->setObjectName(QStringLiteral("Timer_Care_Animate"));
    Timer_Care_Animate->setInterval(kCareAnimateInterval);
    connect(Timer_Care_Animate, &QTimer::timeout, this, &TCarePanel::Timer_Care_AnimateTimer);
    Timer_Care_Animate->start();
}

void TCarePanel::Timer_Care_AnimateTimer() {
    // The remainder wraps the index, so picture 9 is followed by picture 0.
    FImageIndex = (FImageIndex + 1) % FPictures.size();
    ImageNote_Care_Animate->setPixmap(FPictures[FImageIndex]);
}

void TCarePanel::StatusDonateBtnClick() {
    // Without an opener the click has no effect.
    if (FOpen) FOpen(CompanionPage());
}

// Only the cover label drives the highlight, while a left release on either filtered label counts
// as a click. The result comes from the base class, which does not swallow events, so the labels
// still receive them.
bool TCarePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label_Donate && event->type() == QEvent::Enter)
        ImageDonate->show();
    else if (watched == Label_Donate && event->type() == QEvent::Leave)
        ImageDonate->hide();
    else if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        StatusDonateBtnClick();
    return QObject::eventFilter(watched, event);
}

}  // namespace tidewell::update
