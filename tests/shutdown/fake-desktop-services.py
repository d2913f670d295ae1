#!/usr/bin/python3
"""A stand-in for systemd-logind and the freedesktop screen saver on a test's private bus:
   fake-desktop-services.py BUS_ADDRESS LOG_FILE [--no-screensaver]
Every call is appended to LOG_FILE as one line ("PowerOff True", "GetActive",
"SetActive False"); nothing is ever powered off."""
import sys
import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

address, log_path = sys.argv[1], sys.argv[2]
DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="b", out_signature="")
    def PowerOff(self, interactive):
        log("PowerOff %s" % bool(interactive))


class ScreenSaver(dbus.service.Object):
    active = True

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="", out_signature="b")
    def GetActive(self):
        log("GetActive")
        return self.active

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="b", out_signature="b")
    def SetActive(self, on):
        log("SetActive %s" % bool(on))
        self.active = bool(on)
        return True


names = [dbus.service.BusName("org.freedesktop.login1", bus)]
Manager(bus, "/org/freedesktop/login1")
if "--no-screensaver" not in sys.argv:
    names.append(dbus.service.BusName("org.freedesktop.ScreenSaver", bus))
    ScreenSaver(bus, "/org/freedesktop/ScreenSaver")
log("ready")
GLib.MainLoop().run()
