#pragma once
// The drive table's roots as the process environment sets them: TIDEWELL_SYS_ROOT and
// TIDEWELL_DEV_ROOT replace /sys and /dev, so tests and the sample run can start a program
// that never looks at the host's block devices.

#include "platform/drives/DriveTable.h"

#include <cstdlib>

namespace tidewell::platform::drives {

// The current roots with those the environment names put in their place.
inline Environment rootsFromEnvironment() {
    Environment env = environment();
    if (const char* sys = std::getenv("TIDEWELL_SYS_ROOT"); sys && *sys) env.sysRoot = sys;
    if (const char* dev = std::getenv("TIDEWELL_DEV_ROOT"); dev && *dev) env.devRoot = dev;
    return env;
}

// Puts the roots the environment names in place; changes nothing when it names none.
inline void applyRootsFromEnvironment() {
    if (std::getenv("TIDEWELL_SYS_ROOT") || std::getenv("TIDEWELL_DEV_ROOT")) setEnvironment(rootsFromEnvironment());
}

}  // namespace tidewell::platform::drives
