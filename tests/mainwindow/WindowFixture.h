#pragma once
// The window tests' shared set-up: private copies of the FAT32 fixture image listed in a
// private drives.ini, a private configuration folder, and fake /sys and /dev trees so no
// host device is ever looked at.

#include "platform/drives/DriveTable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTextStream>

#include <unistd.h>

#include <map>
#include <memory>

namespace tidewell::test {

class TWindowFixture {
public:
    TWindowFixture() {
        Root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tidewell-window-XXXXXX"));
        const QString base = Root->path();
        QDir().mkpath(base + QStringLiteral("/sys/class/block"));
        QDir().mkpath(base + QStringLiteral("/dev"));
        QDir().mkpath(base + QStringLiteral("/appdata"));
        qputenv("APPDATA", (base + QStringLiteral("/appdata")).toUtf8());
        ConfigFolder = base + QStringLiteral("/appdata/Norvane/Norvane Tidewell");
        QDir().mkpath(ConfigFolder);
        platform::drives::Environment env;
        env.sysRoot = (base + QStringLiteral("/sys")).toStdString();
        env.devRoot = (base + QStringLiteral("/dev")).toStdString();
        env.procRoot = "/proc";
        env.configFolder = ConfigFolder.toStdString();
        platform::drives::setEnvironment(env);
    }

    /// The pristine fixture image (made on first use by the outside tools) and its sums.
    static QString Pristine(const QString& name) {
        const QString dir = QStringLiteral(TIDEWELL_FIXTURE_DIR) + QStringLiteral("/e2e");
        const QString image = dir + QLatin1Char('/') + name + QStringLiteral(".img");
        // Without root the images cannot be made (the NTFS one needs a mount, the folder
        // belongs to root): use them as the privileged run left them.
        if (::geteuid() != 0) return image;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {QStringLiteral(E2E_SCRIPT_DIR) + QStringLiteral("/make-e2e-images.sh"), dir, name});
        p.waitForFinished(600000);
        if (p.exitCode() != 0) qWarning("fixture script: %s", p.readAll().constData());
        return image;
    }

    /// A private copy of the image for `letter`.
    QString AddImage(char letter, const QString& fixture = QStringLiteral("fat32")) {
        const QString image = Root->path() + QLatin1Char('/') + QLatin1Char(letter) + QStringLiteral(".img");
        QFile::remove(image);
        QFile::copy(Pristine(fixture), image);
        QFile(image).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        Images[letter] = image;
        WriteDrivesIni();
        return image;
    }

    void RemoveImage(char letter) {
        Images.erase(letter);
        WriteDrivesIni();
    }

    void WriteDrivesIni() {
        QFile f(ConfigFolder + QStringLiteral("/drives.ini"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QTextStream out(&f);
        out << "[Drives]\n";
        for (const auto& [letter, path] : Images) out << letter << '=' << path << '\n';
    }

    /// Removes config.ini, so the next form starts from the defaults.
    void ResetConfig() { QFile::remove(ConfigFolder + QStringLiteral("/config.ini")); }

    /// Runs a shell command; its exit code and output.
    static int Shell(const QString& command, QString* output = nullptr) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
        p.waitForFinished(300000);
        if (output) *output = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    std::unique_ptr<QTemporaryDir> Root;
    QString ConfigFolder;
    std::map<char, QString> Images;
};

}  // namespace tidewell::test
