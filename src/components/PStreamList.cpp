/*
 * Holds named byte blobs, each readable through a buffer over its own bytes, and fills the list
 * from the files of a folder.
 */
#include "components/PStreamList.h"

#include <QDir>
#include <QFile>

namespace tidewell {

TMemoryStreamItem::TMemoryStreamItem() {
    FStream.setBuffer(&FData);
    FStream.open(QIODevice::ReadWrite);
}

QBuffer& TMemoryStreamItem::Stream() {
    // Rewinds on every call, so a position left by an earlier reader is lost.
    FStream.seek(0);
    return FStream;
}

void TMemoryStreamItem::LoadData(const QByteArray& data) {
    // QBuffer ignores setBuffer while open, so it must be closed before the data is replaced.
    FStream.close();
    FData = data;
    FStream.setBuffer(&FData);
    FStream.open(QIODevice::ReadWrite);
}

TMemoryStreamItem& TMemoryStreamCollection::Add() {
    auto item = std::make_shared<TMemoryStreamItem>();
    item->Name = QStringLiteral("Stream_%1").arg(FItems.size());
    FItems.append(item);
    return *item;
}

void TStreamList::LoadFolder(const QString& folder) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        // An unreadable file adds no item, so later files move up one index.
        if (!file.open(QIODevice::ReadOnly)) continue;
        TMemoryStreamItem& item = FItems.Add();
        item.Name = name;
        item.Path = file.fileName();
        item.LoadData(file.readAll());
    }
}

}  // namespace tidewell
