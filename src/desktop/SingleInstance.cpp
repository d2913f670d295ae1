#include "desktop/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <string>
#include <vector>

namespace tidewell::desktop {

namespace {

// A sender that connects and says nothing is dropped after this long.
constexpr int kIdleConnectionMs = 5000;
// How long a start waits for another start that is doing its check right now.
constexpr int kLockWaitMs = 5000;
// How long a start waits for the running instance to take the connection.
constexpr int kConnectWaitMs = 1000;
// Marks a connection closed by us, whose unread bytes are thrown away.
constexpr const char* kDropped = "tidewellDropped";

void Drop(QLocalSocket* socket) {
    socket->setProperty(kDropped, true);
    socket->abort();
}

}  // namespace

TSingleInstance::TSingleInstance(QObject* parent, const QString& folder, const QString& name) : QObject(parent) {
    const QString base = folder.isEmpty() ? RuntimeFolder() : folder;
    FSocketPath = QDir(base).filePath(name);
}

TSingleInstance::~TSingleInstance() {
    // Closing removes the socket file, so the next start does not even see a stale one.
    if (FServer) FServer->close();
}

QString TSingleInstance::RuntimeFolder() {
    // $XDG_RUNTIME_DIR, or a private folder that Qt makes (mode 0700) when it is not set.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder;
}

bool TSingleInstance::IsListening() const { return FServer && FServer->isListening(); }

bool TSingleInstance::NotifyRunningInstance(const QStringList& arguments) {
    std::vector<std::string> args;
    for (const QString& a : arguments) args.push_back(a.toStdString());
    const int message = MessageForArguments(args);

    // Two starts at the same moment: the second waits here until the first listens, and
    // then hands its message over instead of taking the socket away.
    QLockFile lock(FSocketPath + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(kLockWaitMs);

    QLocalSocket probe;
    probe.connectToServer(FSocketPath);
    if (probe.waitForConnected(kConnectWaitMs)) {
        probe.abort();
        if (SendMessage(FSocketPath, message)) return true;
        // Someone listens but did not take the message: run, without its socket.
        return false;
    }
    // Nobody answers: a socket file left here is stale (its instance crashed).
    Listen();
    if (locked) lock.unlock();
    return false;
}

bool TSingleInstance::Listen() {
    QLocalServer::removeServer(FSocketPath);
    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
    if (!FServer->listen(FSocketPath)) {
        delete FServer;
        FServer = nullptr;
        return false;
    }
    return true;
}

bool TSingleInstance::SendMessage(const QString& socketPath, int message, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs)) return false;
    const std::string line = FormatInstanceMessage(message);
    if (socket.write(line.data(), qint64(line.size())) != qint64(line.size())) return false;
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs)) return false;
    }
    socket.disconnectFromServer();
    return true;
}

void TSingleInstance::Accept() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadLines(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // A last message without its line feed still counts.
            const bool dropped = socket->property(kDropped).toBool();
            const QByteArray rest = dropped || !socket->isOpen() ? QByteArray() : socket->readAll();
            if (!rest.isEmpty() && rest.size() <= qsizetype(kMaxMessageLine)) {
                if (auto message = ParseInstanceMessage(rest.toStdString())) {
                    emit messageReceived(*message);
                }
            }
            socket->deleteLater();
        });
        QTimer::singleShot(kIdleConnectionMs, socket, [socket] { Drop(socket); });
        if (socket->bytesAvailable() > 0) ReadLines(socket);
    }
}

void TSingleInstance::ReadLines(QLocalSocket* socket) {
    // Dropped already: its last signals may still arrive.
    if (!socket->isOpen() || socket->property(kDropped).toBool()) return;
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(qint64(kMaxMessageLine) + 2);
        if (!line.endsWith('\n')) {
            Drop(socket);  // an overlong line: not one of ours
            return;
        }
        if (auto message = ParseInstanceMessage(line.chopped(1).toStdString())) {
            emit messageReceived(*message);
        }
    }
    if (socket->bytesAvailable() > qint64(kMaxMessageLine)) Drop(socket);
}

}  // namespace tidewell::desktop
