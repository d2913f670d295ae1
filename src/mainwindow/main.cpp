// tidewell: the windowed defragmenter. One instance per user: a second start hands its
// command line to the running one and ends.

#include "desktop/SingleInstance.h"
#include "desktop/VolumeWatcher.h"
#include "mainwindow/PMainForm.h"
#include "mainwindow/Pictures.h"
#include "platform/drives/EnvironmentRoots.h"
#include "platform/hotplug/DeviceEvents.h"
#include "platform/shell/ShellOpen.h"
#include "platform/terminal/Terminal.h"
#include "platform/threads/SharedHeap.h"
#include "report/AttachToMainWindow.h"
#include "settingsui/attach/AttachSettingsPages.h"
#include "update/CompanionProduct.h"
#include "update/ErrorReportingApplication.h"
#include "update/QtUpdateCheck.h"
#include "update/WindowFeatures.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    tidewell::platform::threads::shareOneHeap();  // before Qt starts its threads
    tidewell::update::TErrorReportingApplication app(argc, argv);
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
    namespace update = tidewell::update;
    form.Hooks.OpenLink = [](const QString& name) { update::OpenTrayLink(name, tidewell::platform::shell::shellOpen); };
    form.Hooks.CompanionInstalled = update::CompanionInstalled;
    form.Hooks.StartUpdateCheck = [](tidewell::TMainForm& f) {
        update::TUpdateThread::Start(update::WindowUpdateEnvironment(&f));
    };
    update::AttachWindowFeatures(form.PanelCLM, &form, update::LinkAreaAtBottomRight(form.size()),
                                 tidewell::platform::shell::shellOpen, [&form](const std::string& key, const std::string& def) {
                                     return form.Setting() ? form.Setting()->FLanguage.ReadText("M", key, def) : def;
                                 });
    tidewell::settingsui::AttachSettingsPages(form);
    tidewell::AttachReportAndShutdown(form);
    QObject::connect(&instance, &tidewell::desktop::TSingleInstance::messageReceived, &form,
                     [&form](int message) { form.HandleInstanceMessage(message); });
    if (!form.FormCreate()) return 1;
    tidewell::desktop::TVolumeWatcher watcher(tidewell::desktop::TVolumeWatcher::DefaultDrivesIniPath(),
                                              tidewell::platform::hotplug::openBlockDeviceMonitor());
    QObject::connect(&watcher, &tidewell::desktop::TVolumeWatcher::volumesMayHaveChanged, &form,
                     [&form] { form.RefreshVolumeList(); });
    form.ApplyStartupSwitches();
    // A termination request (SIGTERM from the session, `firstrun /check` or kill) ends the
    // program the way $0465 does: busy volumes are told to stop, the move under way finishes
    // or is left to the journal, and the workers mark their volumes clean as they close.
    tidewell::platform::terminal::installInterruptHandler();
    QTimer terminationWatch;
    QObject::connect(&terminationWatch, &QTimer::timeout, &form, [&form, &terminationWatch] {
        if (!tidewell::platform::terminal::interruptRequested()) return;
        terminationWatch.stop();
        form.HandleInstanceMessage(tidewell::desktop::WM_STOPANDEXIT);
    });
    terminationWatch.start(200);
    return QApplication::exec();
}
