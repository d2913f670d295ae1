#pragma once
// The mount check of every move request, without reading the mount table each time.

#include <optional>
#include <string>

namespace tidewell::win::detail {

// Where the image or device is mounted, as platform::drives::mountPointOf answers, or
// nothing. The answer is kept while the mount table stays as it was: one open handle on
// <proc>/self/mountinfo is polled for the kernel's change signal (POLLPRI/POLLERR), and the
// table is read again after a change. A table file that is not the kernel's (the test
// roots' plain file) gives no signal, so there every call reads it again.
std::optional<std::string> watchedMountPointOf(const std::string& path);

}  // namespace tidewell::win::detail
