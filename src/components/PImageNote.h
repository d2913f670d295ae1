#pragma once
// TImageNote: a picture control holding a numbered list of pictures and showing the one
// that ImageIndex selects.

#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QString>

#include <memory>

namespace tidewell {

class TImageNote;

/// One picture of a TImageNote, named "Picture_<index>" when added.
class TPictureItem {
public:
    QString Name;
    QPixmap Picture;
    /// Copies only the picture.
    void Assign(const TPictureItem& other) { Picture = other.Picture; }
    QString DisplayName() const { return Name; }
};

/// The ordered pictures of one TImageNote.
class TPictureCollection {
public:
    explicit TPictureCollection(TImageNote* owner) : FOwner(owner) {}
    /// Appends an empty item named after its position.
    TPictureItem& Add();
    int Count() const { return int(FItems.size()); }
    TPictureItem& operator[](int index) { return *FItems.at(index); }
    const TPictureItem& operator[](int index) const { return *FItems.at(index); }
    void Delete(int index) { FItems.removeAt(index); }
    TImageNote* Owner() const { return FOwner; }

private:
    TImageNote* FOwner;
    QList<std::shared_ptr<TPictureItem>> FItems;
};

class TImageNote : public QLabel {
    Q_OBJECT
public:
    explicit TImageNote(QWidget* parent = nullptr);

    TPictureCollection& Items() { return FItems; }
    int ImageIndex() const { return FImageIndex; }
    /// Shows a copy of picture v for 0 <= v < Count, an empty picture for -1; any other
    /// value changes nothing. While loading, only the index is stored.
    void SetImageIndex(int v);
    /// The picture currently shown.
    QPixmap Picture() const { return FPicture; }
    /// The picture stored with the design, shown until an index is set after loading.
    void SetPicture(const QPixmap& picture);
    /// Marks the control as being loaded with its window.
    void SetLoading(bool loading) { FLoading = loading; }

private:
    TPictureCollection FItems{this};
    int FImageIndex = -1;
    bool FLoading = false;
    QPixmap FPicture;
};

}  // namespace tidewell
