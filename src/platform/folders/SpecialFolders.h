#pragma once
// Where the program keeps its files: the user's configuration folder and the temporary folder.

#include <string>

namespace tidewell::platform {

// The application-data folder: $APPDATA when set, else $XDG_CONFIG_HOME, else ~/.config.
std::string applicationDataFolder();

// "<application data>/Norvane/Norvane Tidewell": config.ini and drives.ini live here.
std::string configFolder();

// The temporary folder: $TMPDIR when set, else /tmp.
std::string temporaryFolder();

}  // namespace tidewell::platform
