#include "mapcanvas/QtMapCanvas.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>

namespace tidewell::mapcanvas {

TMapPicture::TMapPicture(QWidget* parent) : QWidget(parent) {
    // The image covers the whole widget: nothing behind it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TMapPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, FImage);
}

TQtMapCanvas::TQtMapCanvas() : FPicture(new TMapPicture), FLabel(new QLabel) {}

TQtMapCanvas::~TQtMapCanvas() {
    // Widgets the window adopted die with it; those it never adopted die here, if the
    // application is still there to delete them on its own thread.
    QCoreApplication* app = QCoreApplication::instance();
    const bool onWindowThread = app && QThread::currentThread() == app->thread();
    for (QWidget* widget : {static_cast<QWidget*>(FPicture.data()), static_cast<QWidget*>(FLabel.data())}) {
        if (!widget || widget->parent()) continue;
        if (onWindowThread)
            delete widget;
        else if (app)
            widget->deleteLater();
    }
}

QColor TQtMapCanvas::ToQColor(TColor color) {
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

void TQtMapCanvas::SetGeometry(int width, int height, int, int, int, int) {
    if (!FPicture) return;
    FPicture->FImage = QImage(width, height, QImage::Format_RGB32);
    FPicture->FImage.fill(ToQColor(kDefaultMapColors[mcFree]));
    FPicture->setFixedSize(width, height);
    FDirty = QRect(0, 0, width, height);
}

void TQtMapCanvas::DrawBlock(const TBlockPaint& block) {
    if (!FPicture || block.Width <= 0 || block.Height <= 0) return;
    QImage& image = FPicture->FImage;
    const QRect rect(block.Left, block.Top, block.Width, block.Height);
    if (!image.rect().contains(rect)) return;
    // The tile: the colour, and a white line along the bottom row and the right-hand
    // column, which draws the grid between blocks.
    QPainter painter(&image);
    painter.fillRect(rect, ToQColor(block.Color));
    const QColor grid = ToQColor(kGridLineColor);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), grid);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), grid);
    FDirty |= rect;
}

void TQtMapCanvas::EndDraw() {
    if (!FPicture || FDirty.isEmpty()) return;
    FPicture->update(FDirty);
    FDirty = QRect();
}

void TQtMapCanvas::DrawCaption(const std::u16string& text) {
    if (FLabel) FLabel->setText(QString::fromStdU16String(text));
}

void TQtMapCanvas::DrawProgress(int position) { FProgress = position; }

}  // namespace tidewell::mapcanvas
