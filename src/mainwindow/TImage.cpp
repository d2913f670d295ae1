/*
 * Paints either a pixmap or a bordered colour, whichever was set last, and turns pointer events
 * into signals that carry the control itself.
 */
#include "mainwindow/TImage.h"

#include <QMouseEvent>
#include <QPainter>

namespace tidewell {

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetFill(const QColor& color) {
    // Each setter clears the other's value, since paintEvent prefers a picture over a fill.
    FFill = color;
    FPicture = QPixmap();
    update();
}

void TImage::SetPicture(const QPixmap& picture) {
    FPicture = picture;
    FFill = QColor();
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!FPicture.isNull()) {
        p.drawPixmap(0, 0, FPicture);
        return;
    }
    if (FFill.isValid()) {
        p.fillRect(rect(), FFill);
        p.setPen(QColor(64, 64, 64));
        // One pixel smaller, because the outline would otherwise fall outside on the right and
        // bottom.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TImage::enterEvent(QEnterEvent*) { emit MouseEnter(this); }
void TImage::leaveEvent(QEvent*) { emit MouseLeave(this); }

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the control and released outside does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Clicked(this);
}

}  // namespace tidewell
