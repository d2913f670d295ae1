#pragma once
// One Tidewell per user: a local socket named "Tidewell" in the user's runtime folder
// ($XDG_RUNTIME_DIR, else Qt's private fallback folder), reachable only by that user.
//
//   TSingleInstance instance;                      // on the window thread
//   if (instance.NotifyRunningInstance(args)) return 0;   // a running one took over
//   connect(&instance, &TSingleInstance::messageReceived, form, &TMainForm::...);
//
// A second start connects, writes its message (see InstanceMessages.h) and ends; the
// running instance answers nothing, so the sender never waits on it. A socket left behind
// by a crashed instance refuses the connection and is replaced. The check and the listen
// happen under a lock file beside the socket, so two starts at the same moment cannot both
// become the running instance.

#include "desktop/InstanceMessages.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace tidewell::desktop {

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    /// `folder` replaces the runtime folder (tests); `name` the socket's name.
    explicit TSingleInstance(QObject* parent = nullptr, const QString& folder = QString(),
                             const QString& name = QString::fromLatin1(kInstanceName.data(), int(kInstanceName.size())));
    ~TSingleInstance() override;

    /// The single-instance check, run first. When another instance of this user listens,
    /// hands it MessageForArguments(arguments) and returns true: the caller ends at once.
    /// Otherwise becomes the running instance (listening) and returns false; when even
    /// listening fails the program still runs, alone and unreachable (IsListening false).
    /// `arguments` excludes the program name.
    bool NotifyRunningInstance(const QStringList& arguments);

    /// Sends one message to the instance listening at `socketPath`; true when it was
    /// written. Any program of the same user may do the same (see the README).
    static bool SendMessage(const QString& socketPath, int message, int timeoutMs = 2000);

    bool IsListening() const;
    /// Full path of the socket.
    QString SocketPath() const { return FSocketPath; }
    /// The runtime folder the socket lives in by default.
    static QString RuntimeFolder();

signals:
    /// One of WM_RESTOREWINDOW, WM_STOPANDEXIT, WM_RUNSCHEDULE, on the window thread.
    void messageReceived(int message);

private:
    bool Listen();
    void Accept();
    void ReadLines(QLocalSocket* socket);

    QString FSocketPath;
    QLocalServer* FServer = nullptr;
};

}  // namespace tidewell::desktop
