#pragma once
// Block devices that appear, vanish or change while the program runs, as a file descriptor
// to wait on and a call that drains what arrived. No Qt here: the window puts fd() on its
// own event loop and calls drain() when it is readable.

#include <memory>

namespace tidewell::platform::hotplug {

class DeviceEvents {
public:
    virtual ~DeviceEvents() = default;
    /// A descriptor that becomes readable when events are waiting; -1 when there is no
    /// event source (then nothing is ever reported).
    virtual int fd() const = 0;
    /// Reads every waiting event without blocking; true when at least one of them may have
    /// changed the set of volumes (a block device added, removed or changed).
    virtual bool drain() = 0;
};

/// libudev's monitor of the "block" subsystem, fed by the udev daemon. Where udev does not
/// run (a container), it still opens but never reports; where it cannot open, fd() is -1.
std::unique_ptr<DeviceEvents> openBlockDeviceMonitor();

}  // namespace tidewell::platform::hotplug
