#include "desktop/VolumeWatcher.h"

#include "platform/drives/DriveTable.h"
#include "platform/folders/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

namespace tidewell::desktop {

namespace {

// drives.ini is a short text written by hand; a larger file is compared by its first bytes.
constexpr qint64 kMaxCompared = 1 << 20;

}  // namespace

TVolumeWatcher::TVolumeWatcher(const QString& drivesIni, std::unique_ptr<platform::hotplug::DeviceEvents> devices,
                               QObject* parent, int settleMs)
    : QObject(parent), FDrivesIni(drivesIni), FDevices(std::move(devices)) {
    FSettle.setSingleShot(true);
    FSettle.setInterval(settleMs);
    connect(&FSettle, &QTimer::timeout, this, &TVolumeWatcher::volumesMayHaveChanged);

    if (FDevices && FDevices->fd() >= 0) {
        FNotifier = new QSocketNotifier(FDevices->fd(), QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, &TVolumeWatcher::DevicesReadable);
    }

    FLastContent = ReadDrivesIni();
    FFiles = new QFileSystemWatcher(this);
    const QString folder = QFileInfo(FDrivesIni).absolutePath();
    if (QFileInfo(folder).isDir()) FFiles->addPath(folder);
    WatchFile();
    connect(FFiles, &QFileSystemWatcher::fileChanged, this, &TVolumeWatcher::FileOrFolderChanged);
    connect(FFiles, &QFileSystemWatcher::directoryChanged, this, &TVolumeWatcher::FileOrFolderChanged);
}

TVolumeWatcher::~TVolumeWatcher() = default;

QString TVolumeWatcher::DefaultDrivesIniPath() {
    const auto env = platform::drives::environment();
    const std::string folder = env.configFolder.empty() ? platform::configFolder() : env.configFolder;
    return QDir(QString::fromStdString(folder)).filePath(QStringLiteral("drives.ini"));
}

void TVolumeWatcher::DevicesReadable() {
    // Drain everything now: a readable descriptor left unread would fire again at once.
    if (FDevices->drain()) FSettle.start();
}

void TVolumeWatcher::WatchFile() {
    // A file replaced by a rename drops out of the watcher; watch it again when it is back.
    if (QFileInfo::exists(FDrivesIni) && !FFiles->files().contains(FDrivesIni)) {
        FFiles->addPath(FDrivesIni);
    }
}

void TVolumeWatcher::FileOrFolderChanged() {
    WatchFile();
    std::optional<QByteArray> content = ReadDrivesIni();
    if (content == FLastContent) return;
    FLastContent = std::move(content);
    FSettle.start();
}

std::optional<QByteArray> TVolumeWatcher::ReadDrivesIni() const {
    QFile file(FDrivesIni);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.read(kMaxCompared);
}

}  // namespace tidewell::desktop
