#pragma once
// Where the running program and its shipped data files live.

#include <string>
#include <vector>

namespace tidewell::platform {

/// The folder of the running program file (from /proc/self/exe), without a trailing slash;
/// empty when it cannot be found.
std::string programFolder();

/// The full path of the running program file (from /proc/self/exe); empty when it cannot
/// be found.
std::string programPath();

/// The data folders of an installed copy, most specific first: "<prefix>/share/tidewell" for
/// a program in "<prefix>/bin" (so a relocated install finds its data), then the folder
/// given by the caller (the data folder configured at build time), when not empty.
std::vector<std::string> installedDataFolders(const std::string& configuredDataFolder);

}  // namespace tidewell::platform
