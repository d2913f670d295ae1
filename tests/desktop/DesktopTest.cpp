// One instance per user over the local socket, the message lines any program may send,
// a stale socket left by a crash, and the volume watcher's two sources.
#include "desktop/InstanceMessages.h"
#include "desktop/SingleInstance.h"
#include "desktop/VolumeWatcher.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

using namespace tidewell::desktop;

namespace {

// Device events over a pipe: a byte written is one event; 'a' adds a device, anything else
// is an event that changes nothing.
class PipeEvents final : public tidewell::platform::hotplug::DeviceEvents {
public:
    PipeEvents() {
        if (pipe2(FPipe, O_NONBLOCK | O_CLOEXEC) != 0) FPipe[0] = FPipe[1] = -1;
    }
    ~PipeEvents() override {
        ::close(FPipe[0]);
        ::close(FPipe[1]);
    }
    int fd() const override { return FPipe[0]; }
    bool drain() override {
        bool changed = false;
        char c;
        while (::read(FPipe[0], &c, 1) == 1) changed = changed || c == 'a';
        return changed;
    }
    int writer() const { return FPipe[1]; }

private:
    int FPipe[2];
};

// Leaves a socket file behind the way a crashed instance does: bound, never unlinked.
bool MakeStaleSocket(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof(address.sun_path)) return false;
    memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

// Writes raw bytes to the socket as any program of the user could.
void SendRaw(const QString& path, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(path);
    QVERIFY(socket.waitForConnected(2000));
    socket.write(bytes);
    QVERIFY(socket.waitForBytesWritten(2000));
    socket.disconnectFromServer();
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void messageLines_data();
    void messageLines();
    void argumentsChooseTheMessage();
    void secondStartHandsOverAndEnds();
    void staleSocketDoesNotBlockTheNextStart();
    void anyProgramMaySendLines();
    void deviceEventsAreMergedAndFiltered();
    void drivesIniChangesAreReportedAndNeighboursAreNot();
};

void DesktopTest::messageLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("message");  // 0: not a message
    QTest::newRow("decimal") << QByteArray("1124") << WM_RESTOREWINDOW;
    QTest::newRow("hex") << QByteArray("0x0465") << WM_STOPANDEXIT;
    QTest::newRow("upper hex prefix") << QByteArray("0X466") << WM_RUNSCHEDULE;
    QTest::newRow("pascal hex") << QByteArray("$0464") << WM_RESTOREWINDOW;
    QTest::newRow("blanks and CR") << QByteArray(" \t$0466\r") << WM_RUNSCHEDULE;
    QTest::newRow("other number") << QByteArray("0x0467") << 0;
    QTest::newRow("WM_USER") << QByteArray("1024") << 0;
    QTest::newRow("negative") << QByteArray("-1124") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("prefix only") << QByteArray("0x") << 0;
    QTest::newRow("dollar only") << QByteArray("$") << 0;
    QTest::newRow("trailing word") << QByteArray("1124 please") << 0;
    QTest::newRow("overflowing digits") << QByteArray("4294968420") << 0;
    QTest::newRow("name instead of number") << QByteArray("WM_RESTOREWINDOW") << 0;
}

void DesktopTest::messageLines() {
    QFETCH(QByteArray, line);
    QFETCH(int, message);
    const auto parsed = ParseInstanceMessage(line.toStdString());
    QCOMPARE(parsed.value_or(0), message);
    if (message != 0) {
        const std::string formatted = FormatInstanceMessage(message);
        QVERIFY(formatted.back() == '\n');
        QCOMPARE(ParseInstanceMessage(formatted.substr(0, formatted.size() - 1)).value_or(0), message);
    }
}

void DesktopTest::argumentsChooseTheMessage() {
    QCOMPARE(MessageForArguments({}), WM_RESTOREWINDOW);
    QCOMPARE(MessageForArguments({"/Schedule"}), WM_RUNSCHEDULE);
    QCOMPARE(MessageForArguments({"/schedule"}), WM_RESTOREWINDOW);  // compared exactly
    QCOMPARE(MessageForArguments({"/StartUp"}), WM_RESTOREWINDOW);
    QCOMPARE(MessageForArguments({"/Schedule", "x"}), WM_RESTOREWINDOW);
}

void DesktopTest::secondStartHandsOverAndEnds() {
    QTemporaryDir folder;
    auto owner = std::make_unique<TSingleInstance>(nullptr, folder.path());
    TSingleInstance& first = *owner;
    QSignalSpy received(&first, &TSingleInstance::messageReceived);
    QVERIFY(!first.NotifyRunningInstance({}));
    QVERIFY(first.IsListening());
    QCOMPARE(first.SocketPath(), folder.filePath("Tidewell"));
    // Only the user reaches the socket.
    const QFile::Permissions others = QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup;
    QCOMPARE(QFileInfo(first.SocketPath()).permissions() & others, QFile::Permissions());

    {
        TSingleInstance second(nullptr, folder.path());
        QVERIFY(second.NotifyRunningInstance({}));
        QVERIFY(!second.IsListening());
        TSingleInstance third(nullptr, folder.path());
        QVERIFY(third.NotifyRunningInstance({"/Schedule"}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 2, 5000);
    QCOMPARE(received.at(0).at(0).toInt(), WM_RESTOREWINDOW);
    QCOMPARE(received.at(1).at(0).toInt(), WM_RUNSCHEDULE);

    // The first one's end removes its socket; the next start runs as the instance.
    const QString path = first.SocketPath();
    owner.reset();
    QVERIFY(!QFileInfo::exists(path));
    TSingleInstance next(nullptr, folder.path());
    QVERIFY(!next.NotifyRunningInstance({}));
    QVERIFY(next.IsListening());
}

void DesktopTest::staleSocketDoesNotBlockTheNextStart() {
    QTemporaryDir folder;
    const QString path = folder.filePath("Tidewell");
    QVERIFY(MakeStaleSocket(path));
    TSingleInstance instance(nullptr, folder.path());
    QSignalSpy received(&instance, &TSingleInstance::messageReceived);
    QVERIFY(!instance.NotifyRunningInstance({}));
    QVERIFY(instance.IsListening());
    QVERIFY(TSingleInstance::SendMessage(path, WM_STOPANDEXIT));
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
    QCOMPARE(received.at(0).at(0).toInt(), WM_STOPANDEXIT);

    // A plain file in the socket's place is replaced as well.
    QTemporaryDir other;
    QFile plain(other.filePath("Tidewell"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    TSingleInstance again(nullptr, other.path());
    QVERIFY(!again.NotifyRunningInstance({}));
    QVERIFY(again.IsListening());
}

void DesktopTest::anyProgramMaySendLines() {
    QTemporaryDir folder;
    TSingleInstance instance(nullptr, folder.path());
    QSignalSpy received(&instance, &TSingleInstance::messageReceived);
    QVERIFY(!instance.NotifyRunningInstance({}));

    // Several lines on one connection; junk lines are skipped; the last needs no line feed.
    SendRaw(instance.SocketPath(), "1125\nhello\n$0464\r\n0x0466");
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 3, 5000);
    QCOMPARE(received.at(0).at(0).toInt(), WM_STOPANDEXIT);
    QCOMPARE(received.at(1).at(0).toInt(), WM_RESTOREWINDOW);
    QCOMPARE(received.at(2).at(0).toInt(), WM_RUNSCHEDULE);

    // An overlong line drops the connection with everything after it; the server goes on.
    received.clear();
    SendRaw(instance.SocketPath(), QByteArray(200, '1') + "\n1124\n");
    QTest::qWait(300);
    QCOMPARE(received.count(), 0);
    SendRaw(instance.SocketPath(), "1124\n");
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
}

void DesktopTest::deviceEventsAreMergedAndFiltered() {
    QTemporaryDir folder;
    auto events = std::make_unique<PipeEvents>();
    const int writer = events->writer();
    QVERIFY(writer >= 0);
    TVolumeWatcher watcher(folder.filePath("drives.ini"), std::move(events), nullptr, 100);
    QSignalSpy changed(&watcher, &TVolumeWatcher::volumesMayHaveChanged);

    // A disk and its partitions arrive together: one signal.
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(::write(writer, "a", 1), 1);
        QTest::qWait(10);
    }
    QVERIFY(changed.wait(3000));
    QTest::qWait(300);
    QCOMPARE(changed.count(), 1);

    // Events that change nothing are read and dropped.
    QCOMPARE(::write(writer, "bbb", 3), 3);
    QTest::qWait(400);
    QCOMPARE(changed.count(), 1);
}

void DesktopTest::drivesIniChangesAreReportedAndNeighboursAreNot() {
    QTemporaryDir folder;
    const QString ini = folder.filePath("drives.ini");
    TVolumeWatcher watcher(ini, nullptr, nullptr, 50);
    QSignalSpy changed(&watcher, &TVolumeWatcher::volumesMayHaveChanged);

    const auto replace = [&](const QByteArray& text) {  // as editors and our writer do
        QSaveFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        QVERIFY(file.commit());
    };

    replace("[Drives]\nD=/images/a.img\n");  // the file appears
    QVERIFY(changed.wait(3000));
    QCOMPARE(changed.count(), 1);

    replace("[Drives]\nD=/images/a.img\nE=/images/b.img\n");  // replaced by a rename
    QVERIFY(changed.wait(3000));
    QCOMPARE(changed.count(), 2);

    {  // written in place
        QFile file(ini);
        QVERIFY(file.open(QIODevice::Append));
        file.write("F=/images/c.img\n");
    }
    QVERIFY(changed.wait(3000));
    QCOMPARE(changed.count(), 3);

    // config.ini saved beside it, and drives.ini saved again unchanged: no signal.
    QFile config(folder.filePath("config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[setting]\n");
    config.close();
    QFile current(ini);
    QVERIFY(current.open(QIODevice::ReadOnly));
    replace(current.readAll());
    QTest::qWait(400);
    QCOMPARE(changed.count(), 3);

    QVERIFY(QFile::remove(ini));  // the file goes away
    QVERIFY(changed.wait(3000));
    QCOMPARE(changed.count(), 4);
}

QTEST_GUILESS_MAIN(DesktopTest)
#include "DesktopTest.moc"
