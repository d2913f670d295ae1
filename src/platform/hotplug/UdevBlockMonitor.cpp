// The block-device monitor over libudev: events of the "block" subsystem as the udev
// daemon sends them, after its rules ran, so a device node named in an event is ready.
#include "platform/hotplug/DeviceEvents.h"

#include <libudev.h>

#include <cstring>

namespace tidewell::platform::hotplug {

namespace {

// Several events can wait at once (a disk and each of its partitions); a drain reads at
// most this many, and the descriptor stays readable for the rest.
constexpr int kMaxEventsPerDrain = 256;

class UdevBlockMonitor final : public DeviceEvents {
public:
    UdevBlockMonitor() {
        m_udev = udev_new();
        if (!m_udev) return;
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor) return;
        if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0) {
            udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
            return;
        }
        m_fd = udev_monitor_get_fd(m_monitor);  // non-blocking, close-on-exec
    }
    ~UdevBlockMonitor() override {
        if (m_monitor) udev_monitor_unref(m_monitor);
        if (m_udev) udev_unref(m_udev);
    }

    int fd() const override { return m_fd; }

    bool drain() override {
        if (!m_monitor) return false;
        bool changed = false;
        for (int i = 0; i < kMaxEventsPerDrain; ++i) {
            udev_device* device = udev_monitor_receive_device(m_monitor);
            if (!device) break;  // nothing more waiting (the socket is non-blocking)
            const char* action = udev_device_get_action(device);
            // "add", "remove" and "change" (a new medium, a new partition table) may change
            // what a letter stands for; "bind", "move" and the like do not.
            if (action &&
                (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0 || std::strcmp(action, "change") == 0)) {
                changed = true;
            }
            udev_device_unref(device);
        }
        return changed;
    }

private:
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    int m_fd = -1;
};

}  // namespace

std::unique_ptr<DeviceEvents> openBlockDeviceMonitor() { return std::make_unique<UdevBlockMonitor>(); }

}  // namespace tidewell::platform::hotplug
