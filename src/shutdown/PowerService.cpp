/*
 * Carries out the shutdown window's two desktop requests over D-Bus: power-off goes to logind on
 * the system bus, and ending the screen saver goes to the session bus. The first is sent without
 * waiting for an answer, the second waits for replies. With its bus disconnected, each does
 * nothing.
 */
#include "shutdown/PowerService.h"

#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace tidewell {

namespace {
constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kScreenSaverInterface = "org.freedesktop.ScreenSaver";
// Limits how long each screen saver call may block the caller when the service does not answer.
constexpr int kScreenSaverTimeoutMs = 2000;
}  // namespace

TDBusPowerService::TDBusPowerService() : TDBusPowerService(QDBusConnection::systemBus(), QDBusConnection::sessionBus()) {}

TDBusPowerService::TDBusPowerService(QDBusConnection system, QDBusConnection session)
    : FSystem(std::move(system)), FSession(std::move(session)) {}

bool TDBusPowerService::PowerOff() {
    if (!FSystem.isConnected()) return false;
    // interactive = true: logind may ask the user through polkit rather than refuse. The call
    // is not waited for, so the window stays alive while the user answers.
    QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "PowerOff");
    call << true;
    // True means only that the message was queued for sending; a later refusal by logind does not
    // show up here.
    return FSystem.send(call);
}

void TDBusPowerService::CloseScreenSaver() {
    if (!FSession.isConnected()) return;
    QDBusInterface saver(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, FSession);
    saver.setTimeout(kScreenSaverTimeoutMs);
    const QDBusReply<bool> active = saver.call("GetActive");
    // A missing service, an error or a timeout makes the reply invalid, and then nothing more is
    // sent. SetActive goes out only when a saver is really running.
    if (active.isValid() && active.value()) saver.call("SetActive", false);
}

}  // namespace tidewell
