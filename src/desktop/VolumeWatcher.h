#pragma once
// Tells the window when the set of volumes may have changed: a block device came or went
// (the platform's device events, read on the window thread through a socket notifier), or
// drives.ini changed (watched as a file and through its folder, since editors and our own
// writer replace the file by renaming a new one over it). Bursts are merged: one signal
// after things have been quiet for the settle time. A folder change that leaves drives.ini's
// bytes as they were (config.ini being saved beside it) is not reported.
//
//   TVolumeWatcher watcher(drivesIniPath, platform::hotplug::openBlockDeviceMonitor());
//   connect(&watcher, &TVolumeWatcher::volumesMayHaveChanged, form, &TMainForm::RefreshVolumeList);

#include "platform/hotplug/DeviceEvents.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QFileSystemWatcher;
class QSocketNotifier;

namespace tidewell::desktop {

class TVolumeWatcher : public QObject {
    Q_OBJECT
public:
    /// Merges events over this many milliseconds by default.
    static constexpr int kDefaultSettleMs = 500;

    /// `drivesIni` is the full path of drives.ini (it need not exist yet, its folder
    /// should); `devices` may be null (no device events).
    TVolumeWatcher(const QString& drivesIni, std::unique_ptr<platform::hotplug::DeviceEvents> devices, QObject* parent = nullptr,
                   int settleMs = kDefaultSettleMs);
    ~TVolumeWatcher() override;

    /// The path of drives.ini in the current configuration folder (as the drive table uses).
    static QString DefaultDrivesIniPath();

signals:
    /// Something that decides the volume list changed; answer with RefreshVolumeList.
    void volumesMayHaveChanged();

private:
    void DevicesReadable();
    void FileOrFolderChanged();
    void WatchFile();
    std::optional<QByteArray> ReadDrivesIni() const;

    QString FDrivesIni;
    std::unique_ptr<platform::hotplug::DeviceEvents> FDevices;
    QSocketNotifier* FNotifier = nullptr;
    QFileSystemWatcher* FFiles = nullptr;
    std::optional<QByteArray> FLastContent;  // nothing: the file is absent or unreadable
    QTimer FSettle;
};

}  // namespace tidewell::desktop
