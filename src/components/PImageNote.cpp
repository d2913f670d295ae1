/*
 * Keeps a list of pictures and copies the one chosen by index into the label; a picture can also
 * be set directly, which leaves the index unchanged.
 */
#include "components/PImageNote.h"

namespace tidewell {

TPictureItem& TPictureCollection::Add() {
    auto item = std::make_shared<TPictureItem>();
    item->Name = QStringLiteral("Picture_%1").arg(FItems.size());
    FItems.append(item);
    return *item;
}

TImageNote::TImageNote(QWidget* parent) : QLabel(parent) {}

void TImageNote::SetPicture(const QPixmap& picture) {
    FPicture = picture;
    setPixmap(FPicture);
}

void TImageNote::SetImageIndex(int v) {
    // The index is stored unchecked here, as the pictures may not be in the list yet.
    if (FLoading) {
        FImageIndex = v;
        return;
    }
    // With three pictures, 0 to 2 select one and 3 is ignored.
    if (v >= 0 && v < FItems.Count()) {
        FImageIndex = v;
        SetPicture(FItems[v].Picture.copy());
    } else if (v == -1) {
        SetPicture(QPixmap());
        FImageIndex = -1;
    }
}

}  // namespace tidewell
