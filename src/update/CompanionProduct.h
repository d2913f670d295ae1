#pragma once
// The maker's companion product: installed when its uninstall key names an icon file that
// exists.

#include <string>

namespace tidewell::update {

inline constexpr const char* kCompanionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Clearmoor 3_is1";
inline constexpr const char* kCompanionIconValue = "DisplayIcon";

/// True exactly when HKEY_LOCAL_MACHINE's companion key holds "DisplayIcon" naming an
/// existing file; every failure (no key, no value, no file) means not installed.
bool CompanionInstalled();

}  // namespace tidewell::update
