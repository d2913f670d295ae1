// Small readers for the one-line files of /sys (sizes, flags, device numbers).
#pragma once

#include <filesystem>
#include <string>

namespace tidewell::platform::drives {

// The first line of a file without trailing white space; empty when the file cannot be read.
std::string readFirstLine(const std::filesystem::path& file);

}  // namespace tidewell::platform::drives
