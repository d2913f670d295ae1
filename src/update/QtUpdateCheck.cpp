/*
 * Fills in the folders, address and callbacks through which an update check on another thread
 * reaches the window.
 */
#include "update/QtUpdateCheck.h"

#include "platform/folders/ProgramFolder.h"
#include "platform/folders/SpecialFolders.h"
#include "platform/shell/ShellOpen.h"
#include "update/MakerLinks.h"
#include "update/ShortDate.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace tidewell::update {

TUpdateEnvironment WindowUpdateEnvironment(QWidget* owner) {
    TUpdateEnvironment env;
    env.ProgramFolder = platform::programFolder();
    env.TempFolder = platform::temporaryFolder();
    env.InfoUrl = UpdateInfoUrl();
    env.DateLocale = UserLocale();
    env.Synchronize = [](const std::function<void()>& f) {
        QCoreApplication* app = QCoreApplication::instance();
        // A blocking queued call made from the application's own thread would wait for itself
        // forever, so there, or with no application object, the function runs directly.
        if (!app || QThread::currentThread() == app->thread()) return f();
        QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
    };
    // QPointer turns null when the window is destroyed, so a late question appears without a
    // parent instead of using a dangling pointer.
    QPointer<QWidget> parent(owner);
    env.AskYesNo = [parent](const std::string& question) {
        // The text comes from the server: shown as plain text, never as rich text.
        QMessageBox box(QMessageBox::Question, QString::fromLatin1(kUpdateCaption), QString::fromStdString(question),
                        QMessageBox::Yes | QMessageBox::No, parent.data());
        box.setTextFormat(Qt::PlainText);
        // exec blocks until the box is closed; any result but Yes counts as a no.
        return box.exec() == QMessageBox::Yes;
    };
    env.Open = platform::shell::shellOpen;
    return env;
}

}  // namespace tidewell::update
