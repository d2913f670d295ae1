#pragma once
// TStreamList: named binary blobs kept with a window's design (Qt resources here).

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace tidewell {

class TStreamList;

/// One blob, named "Stream_<index>" when added. Path records where the blob came from.
class TMemoryStreamItem {
public:
    TMemoryStreamItem();
    QString Name;
    QString Path;
    /// The blob, owned by the item; `Stream()` hands it out at position 0.
    QBuffer& Stream();
    /// The stored bytes ("Data"); loading replaces the stream's content.
    QByteArray Data() const { return FData; }
    void LoadData(const QByteArray& data);

private:
    QByteArray FData;
    QBuffer FStream;
};

class TMemoryStreamCollection {
public:
    explicit TMemoryStreamCollection(TStreamList* owner) : FOwner(owner) {}
    TMemoryStreamItem& Add();
    int Count() const { return int(FItems.size()); }
    TMemoryStreamItem& operator[](int index) { return *FItems.at(index); }
    TStreamList* Owner() const { return FOwner; }

private:
    TStreamList* FOwner;
    QList<std::shared_ptr<TMemoryStreamItem>> FItems;
};

class TStreamList : public QObject {
    Q_OBJECT
public:
    explicit TStreamList(QObject* parent = nullptr) : QObject(parent) {}
    TMemoryStreamCollection& Items() { return FItems; }
    /// The item's stream, positioned at its start, still owned by the item.
    QBuffer& Stream(int index) { return FItems[index].Stream(); }
    /// Adds one item per file of a resource folder (":/tidewell/pictures/title", ...), in
    /// name order, each named after its file.
    void LoadFolder(const QString& folder);

private:
    TMemoryStreamCollection FItems{this};
};

}  // namespace tidewell
