/*
 * Stores pictures with their placement and paints them onto the widget in list order, so later
 * ones cover earlier ones. Placement is worked out from the widget's current size at each paint,
 * which lets docked items follow a resize without any stored state.
 */
#include "components/PImageRect.h"

#include <QPainter>

namespace tidewell {

QRect ImageItemRect(const TImageItem& item, int W, int H) {
    // QRect's right and bottom are inclusive: build every rectangle from its corners
    // (left, top) - (right, bottom) with the right and bottom edges excluded.
    auto span = [](int left, int top, int right, int bottom) { return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)); };
    switch (item.Align) {
    case TImageAlign::Top: return span(0, 0, W, item.Height);
    // With H = 100 and Height = 20 this covers rows 80 to 99.
    case TImageAlign::Bottom: return span(0, H - item.Height, W, H);
    case TImageAlign::Left: return span(0, 0, item.Width, H);
    case TImageAlign::Right: return span(W - item.Width, 0, W, H);
    case TImageAlign::Client: return span(0, 0, W, H);
    // Both use the item's own position and size and ignore W and H.
    case TImageAlign::None:
    case TImageAlign::Custom: return span(item.Left, item.Top, item.Left + item.Width, item.Top + item.Height);
    }
    return {};
}

TImageItem& TImageCollection::Add() {
    // Items are held by pointer, so the returned reference stays valid when the list grows.
    auto item = std::make_shared<TImageItem>();
    item->Name = QStringLiteral("Image_%1").arg(FItems.size());
    // The size is taken once; resizing the owner later does not change it.
    if (FOwner) {
        item->Width = FOwner->width();
        item->Height = FOwner->height();
    }
    FItems.append(item);
    return *item;
}

TImageRect::TImageRect(QWidget* parent) : QWidget(parent) { resize(kDefaultSize, kDefaultSize); }

void TImageRect::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    for (int i = 0; i < FItems.Count(); ++i) {
        const TImageItem& item = FItems[i];
        if (item.Picture.isNull() || !item.Visible) continue;
        const QRect r = ImageItemRect(item, width(), height());
        if (item.Stretch)
            painter.drawPixmap(r, item.Picture);
        else
            painter.drawPixmap(r.topLeft(), item.Picture);
    }
}

}  // namespace tidewell
