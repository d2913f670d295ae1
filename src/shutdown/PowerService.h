#pragma once
// What the shutdown window asks of the desktop: power the machine off, and end a running
// screen saver. Tests replace it; the real one talks to systemd-logind and the freedesktop
// screen saver over D-Bus.

#include <QDBusConnection>

namespace tidewell {

class TPowerService {
public:
    virtual ~TPowerService() = default;
    /// Asks for the machine to be powered off; false when the request could not be sent.
    virtual bool PowerOff() = 0;
    /// Ends a running screen saver; nothing when none runs or there is no screen saver.
    virtual void CloseScreenSaver() = 0;
};

/// org.freedesktop.login1.Manager.PowerOff (interactive, so the desktop may ask for a
/// password) on the system bus, and org.freedesktop.ScreenSaver on the session bus.
class TDBusPowerService : public TPowerService {
public:
    TDBusPowerService();
    /// The buses to use, for a test's private bus.
    TDBusPowerService(QDBusConnection system, QDBusConnection session);
    bool PowerOff() override;
    void CloseScreenSaver() override;

private:
    QDBusConnection FSystem;
    QDBusConnection FSession;
};

}  // namespace tidewell
