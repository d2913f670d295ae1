#pragma once
// A new file of our own in a shared folder such as /tmp: created with a unique name and
// O_EXCL, so no file or link another user placed there beforehand is ever written through.

#include <string>

namespace tidewell::platform::tempfiles {

/// Creates "<folder>/<stem>-XXXXXX<extension>" (the X's made unique), empty and readable
/// only by its owner, and returns its path; empty when it cannot be created.
std::string createPrivateFile(const std::string& folder, const std::string& stem, const std::string& extension);

}  // namespace tidewell::platform::tempfiles
