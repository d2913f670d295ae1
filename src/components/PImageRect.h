#pragma once
// TImageRect: a container that paints a list of pictures, each at a fixed rectangle or
// docked to a side, stretched or at its own size. Other widgets can sit on it.

#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>

namespace tidewell {

class TImageRect;

enum class TImageAlign { None, Top, Bottom, Left, Right, Client, Custom };

/// One picture of a TImageRect, named "Image_<index>" when added.
class TImageItem {
public:
    QString Name;
    QPixmap Picture;
    int Top = 0;
    int Left = 0;
    int Width = 0;   ///< the owner's width when the item was added
    int Height = 0;  ///< the owner's height when the item was added
    bool Stretch = false;
    TImageAlign Align = TImageAlign::None;
    bool Visible = true;
    /// Copies only the picture.
    void Assign(const TImageItem& other) { Picture = other.Picture; }
};

/// The rectangle an item covers on a control of W x H.
QRect ImageItemRect(const TImageItem& item, int W, int H);

class TImageCollection {
public:
    explicit TImageCollection(TImageRect* owner) : FOwner(owner) {}
    TImageItem& Add();
    int Count() const { return int(FItems.size()); }
    TImageItem& operator[](int index) { return *FItems.at(index); }
    const TImageItem& operator[](int index) const { return *FItems.at(index); }
    void Delete(int index) { FItems.removeAt(index); }
    TImageRect* Owner() const { return FOwner; }

private:
    TImageRect* FOwner;
    QList<std::shared_ptr<TImageItem>> FItems;
};

class TImageRect : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultSize = 105;
    explicit TImageRect(QWidget* parent = nullptr);
    TImageCollection& Items() { return FItems; }
    const TImageCollection& Items() const { return FItems; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TImageCollection FItems{this};
};

}  // namespace tidewell
