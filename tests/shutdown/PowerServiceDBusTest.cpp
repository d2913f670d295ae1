// The real power service against a private D-Bus bus with a fake logind and screen saver
// started by the test: the calls, their arguments, and silence when nobody answers.
#include "shutdown/PowerService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace tidewell {
namespace {

// Fixture that gives each test its own bus: a dbus-daemon and a Python service process, both
// living in one temporary directory. The services write every call they receive to a log file, and
// the tests judge the power service by reading that log through Calls().
class PrivateBus : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QProcess daemon, services;
    QString address;
    QString log;

    // Brings the bus up first and the services second, since they need its address to connect. It
    // returns void because the ASSERT macros can only be used in functions without a result.
    void Start(const QStringList& serviceArgs) {
        ASSERT_TRUE(dir.isValid());
        address = "unix:path=" + dir.filePath("bus.sock");
        log = dir.filePath("calls.log");
        daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + address});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        // A started process is not yet a reachable bus, so this waits for the socket file to
        // appear.
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(dir.filePath("bus.sock")); }));
        services.start("/usr/bin/python3", QStringList{FAKE_SERVICES, address, log} + serviceArgs);
        ASSERT_TRUE(services.waitForStarted(5000));
        // The services log "ready" themselves, which is why the expected call lists in the tests
        // begin with that word.
        ASSERT_TRUE(WaitFor([&] { return Calls().contains("ready"); })) << services.readAllStandardError().toStdString();
    }
    void TearDown() override {
        // The services go before the daemon they are connected to. Each process gets three seconds
        // to end before it is killed.
        for (QProcess* p : {&services, &daemon}) {
            p->terminate();
            if (!p->waitForFinished(3000)) p->kill();
        }
    }
    QStringList Calls() const {
        QFile f(log);
        // The log does not exist until the services first write to it. An empty list lets WaitFor
        // keep polling through that time.
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    template <typename Pred>
    static bool WaitFor(Pred pred) {
        QElapsedTimer t;
        t.start();
        // The condition is tested before the clock, so one that already holds succeeds without a
        // sleep. Events are processed between polls so that Qt keeps working while the test waits.
        while (!pred()) {
            if (t.elapsed() > 10000) return false;
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        return true;
    }
};

TEST_F(PrivateBus, PowerOffIsInteractiveAndARunningScreenSaverIsEnded) {
    Start({});
    QDBusConnection bus = QDBusConnection::connectToBus(address, "tidewell-test-full");
    ASSERT_TRUE(bus.isConnected());
    TDBusPowerService power(bus, bus);
    power.CloseScreenSaver();
    // The log is read at once, without WaitFor, so both calls must have reached the service by the
    // time CloseScreenSaver returns.
    EXPECT_EQ(Calls(), (QStringList{"ready", "GetActive", "SetActive False"}));
    EXPECT_TRUE(power.PowerOff());
    // PowerOff may return before the service has logged the call, hence the wait. "True" is the
    // argument the service received.
    EXPECT_TRUE(WaitFor([&] { return Calls().contains("PowerOff True"); })) << Calls().join(",").toStdString();
    QDBusConnection::disconnectFromBus("tidewell-test-full");
}

TEST_F(PrivateBus, NoScreenSaverIsSilentAndNoBusRefusesPowerOff) {
    Start({"--no-screensaver"});
    QDBusConnection bus = QDBusConnection::connectToBus(address, "tidewell-test-bare");
    ASSERT_TRUE(bus.isConnected());
    TDBusPowerService power(bus, bus);
    power.CloseScreenSaver();
    EXPECT_EQ(Calls(), QStringList{"ready"});
    QDBusConnection::disconnectFromBus("tidewell-test-bare");

    // Nothing listens at this path, so the connection object exists but is not connected. PowerOff
    // has to report false, and CloseScreenSaver has to return quietly.
    QDBusConnection none = QDBusConnection::connectToBus("unix:path=" + dir.filePath("missing.sock"), "tidewell-none");
    TDBusPowerService unreachable(none, none);
    EXPECT_FALSE(unreachable.PowerOff());
    unreachable.CloseScreenSaver();
    QDBusConnection::disconnectFromBus("tidewell-none");
}

}  // namespace
}  // namespace tidewell

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
