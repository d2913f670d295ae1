/*
 * Paints the window's small images at run time with QPainter, so no image files are loaded. Each
 * function starts from a transparent pixmap and draws in layers, where later shapes cover earlier
 * ones. No state is kept between calls: every call paints a new picture.
 */
#include "mainwindow/Pictures.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tidewell::pictures {

namespace {

// A new QPixmap has undefined content, so it must be filled before anything is painted on part of
// it.
QPixmap Blank(int w, int h) {
    QPixmap pm(w, h);
    pm.fill(Qt::transparent);
    return pm;
}

// A hard disk seen from the front: a rounded case, a platter and a light.
void DrawDisk(QPainter& p, const QRectF& r, const QColor& body, const QColor& light) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(body.darker(160), 1));
    p.setBrush(body);
    // The case begins a quarter of the way down and the platter is drawn over its upper edge, so
    // the order matters. For the 14 x 12 box at (1, 2) the case starts at y 5 and the platter
    // spans y 2.5 to 9.1.
    p.drawRoundedRect(r.adjusted(0.5, r.height() * 0.25, -0.5, -0.5), 2, 2);
    p.setBrush(body.lighter(130));
    p.drawEllipse(QRectF(r.left() + 1.5, r.top() + 0.5, r.width() - 3, r.height() * 0.55));
    p.setPen(Qt::NoPen);
    p.setBrush(light);
    p.drawEllipse(QPointF(r.right() - r.width() * 0.2, r.bottom() - r.height() * 0.18), 1.3, 1.3);
}

}  // namespace

QPixmap ManuImage(int index) {
    QPixmap pm = Blank(16, 16);
    QPainter p(&pm);
    switch (index) {
    case 1:  // the shown volume: blue disk with a green light
        DrawDisk(p, QRectF(1, 2, 14, 12), QColor(70, 120, 200), QColor(60, 220, 60));
        break;
    case 3:  // another volume: grey disk
        DrawDisk(p, QRectF(1, 2, 14, 12), QColor(160, 160, 165), QColor(90, 90, 90));
        break;
    case 4:
    case 5: {  // header check box, checked (4) or not (5)
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(80, 80, 80), 1));
        p.setBrush(Qt::white);
        // The half-pixel offset centres the 1-wide pen on whole pixels, which keeps the edges
        // sharp under antialiasing.
        p.drawRect(QRectF(2.5, 2.5, 11, 11));
        if (index == 4) {
            p.setPen(QPen(QColor(20, 20, 20), 2));
            QPainterPath tick;
            tick.moveTo(4.5, 8);
            tick.lineTo(7, 10.5);
            tick.lineTo(11.5, 5);
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        }
        break;
    }
    default: break;
    }
    return pm;
}

QPixmap Outblock() {
    QPixmap pm = Blank(14, 14);
    QPainter p(&pm);
    p.setPen(QPen(QColor(30, 30, 30), 1));
    // drawRect with a 1-wide pen covers one pixel more than the given size, so 13 fills the 14 x
    // 14 picture to its edge. No brush is set, and the middle stays transparent for the swatch
    // beneath.
    p.drawRect(0, 0, 13, 13);
    p.setPen(QPen(QColor(255, 200, 0), 1));
    p.drawRect(1, 1, 11, 11);
    return pm;
}

QPixmap TrayFrame(int index) {
    QPixmap pm = Blank(22, 22);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF platter(2, 2, 18, 18);
    p.setPen(QPen(QColor(40, 60, 100), 1));
    p.setBrush(QColor(90, 140, 210));
    p.drawEllipse(platter);
    p.setBrush(QColor(230, 235, 245));
    p.drawEllipse(QPointF(11, 11), 2.5, 2.5);
    // Any index outside 0 to 5 gives the resting picture, not just 6.
    if (index >= 0 && index < 6) {
        // A bright wedge that turns 60 degrees per frame.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 210, 40));
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. Frame
        // 0 starts at 90 degrees, the top, and frame 1 at 30, so the wedge turns clockwise; six
        // steps of 60 close the circle and frame 5 leads smoothly back to 0.
        p.drawPie(platter.adjusted(1, 1, -1, -1), (90 - index * 60) * 16, -50 * 16);
        // The wedge reaches the centre and has covered the hub, which is painted again on top.
        p.setBrush(QColor(230, 235, 245));
        p.drawEllipse(QPointF(11, 11), 2.5, 2.5);
    } else {
        // Resting: a green tick over the disk.
        p.setPen(QPen(QColor(30, 160, 60), 2.5));
        p.drawLine(QPointF(6, 12), QPointF(10, 16));
        p.drawLine(QPointF(10, 16), QPointF(17, 6));
    }
    return pm;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 22, 32, 48}) {
        QPixmap pm = Blank(size, size);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The drawing is laid out on a 16-unit grid and s scales it, pen widths included. At size
        // 32 s is 2, and the waves' base lines at 5, 8 and 11 units fall on y 10, 16 and 22.
        const double s = size / 16.0;
        // Three waves over a disk platter: the tide that sets the blocks in order.
        p.setPen(QPen(QColor(30, 60, 110), s));
        p.setBrush(QColor(70, 130, 200));
        p.drawEllipse(QRectF(0.5 * s, 0.5 * s, 15 * s, 15 * s));
        p.setPen(QPen(QColor(240, 245, 255), 1.4 * s));
        for (int i = 0; i < 3; ++i) {
            QPainterPath wave;
            const double y = (5 + 3 * i) * s;
            wave.moveTo(3 * s, y);
            wave.cubicTo(5 * s, y - 2 * s, 7 * s, y + 2 * s, 9 * s, y);
            wave.cubicTo(11 * s, y - 2 * s, 12 * s, y + 1 * s, 13 * s, y);
            p.setBrush(Qt::NoBrush);
            p.drawPath(wave);
        }
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace tidewell::pictures
