// tidewell: the windowed defragmenter. One instance per user: a second start hands its
// command line to the running one and ends.

#include "desktop/SingleInstance.h"
#include "desktop/VolumeWatcher.h"
#include "mainwindow/PMainForm.h"
#include "mainwindow/Pictures.h"
#include "platform/drives/EnvironmentRoots.h"
#include "platform/hotplug/DeviceEvents.h"
#include "settingsui/attach/AttachSettingsPages.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

namespace {

// The maker's pages for the tray menu's links, until the links module opens them itself.
constexpr const char* kMakerSite = "https://www.norvane.example";

void OpenLink(const QString& name) {
    const char* path = name == QLatin1String("MenuHomePage") ? "/norvanetidewell.html" : "/forumdisplay.php?f=9";
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kMakerSite) + QString::fromLatin1(path)));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tidewell"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tidewell"));
    QApplication::setWindowIcon(tidewell::pictures::ProgramIcon());
    // The tray keeps the program alive when the window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments().mid(1);

    tidewell::desktop::TSingleInstance instance;
    if (instance.NotifyRunningInstance(args)) return 0;
    tidewell::platform::drives::applyRootsFromEnvironment();

    tidewell::TMainForm::TOptions options;
    options.Args = args;
    tidewell::TMainForm form(std::move(options));
    form.Hooks.OpenLink = OpenLink;
    tidewell::settingsui::AttachSettingsPages(form);
    QObject::connect(&instance, &tidewell::desktop::TSingleInstance::messageReceived, &form,
                     [&form](int message) { form.HandleInstanceMessage(message); });
    if (!form.FormCreate()) return 1;
    tidewell::desktop::TVolumeWatcher watcher(tidewell::desktop::TVolumeWatcher::DefaultDrivesIniPath(),
                                              tidewell::platform::hotplug::openBlockDeviceMonitor());
    QObject::connect(&watcher, &tidewell::desktop::TVolumeWatcher::volumesMayHaveChanged, &form,
                     [&form] { form.RefreshVolumeList(); });
    form.ApplyStartupSwitches();
    return QApplication::exec();
}
