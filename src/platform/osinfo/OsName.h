#pragma once
// The operating system's name as its users know it, for the error report.

#include <string>

namespace tidewell::platform::osinfo {

/// "<kernel name> <release> (<PRETTY_NAME of os-release>)", for example
/// "Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))". Without a readable os-release
/// (or a PRETTY_NAME in it) the part in brackets is left out; empty when uname fails.
std::string operatingSystemName(const std::string& osReleasePath = "/etc/os-release");

/// The PRETTY_NAME of an os-release text (quotes and shell escapes removed), else NAME,
/// else empty.
std::string prettyNameOf(const std::string& osReleaseText);

}  // namespace tidewell::platform::osinfo
