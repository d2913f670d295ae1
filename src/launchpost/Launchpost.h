#pragma once
// launchpost, the browser toolbar's helper: "/reg" records its own path for the toolbar,
// "/uninstall" removes the toolbar from Firefox and the registry after asking, and any other
// command line starts one of the maker's programs (or one of its tools) by name, or opens
// its web page when it is not installed.

#include <functional>
#include <string>
#include <vector>

namespace tidewell::launchpost {

/// The caption of every question and notice.
inline constexpr const char* kCaption = "Norvane Toolbar";
inline constexpr const char* kQuestion = "Are you sure to uninstall the Norvane Toolbar?";
inline constexpr const char* kRestartNotice = "Norvane Toolbar will be uninstalled after you restart firefox.";

/// Where launchpost reads and asks; main() fills it with the real ones, tests with their own.
struct THost {
    std::string OwnPath;                           ///< the program's own full path
    std::string ApplicationDataFolder;             ///< $APPDATA, else the XDG configuration folder
    std::string HomeFolder;                        ///< for ~/.mozilla/firefox; empty: not looked at
    std::string ProductTable;                      ///< the XML document of the maker's programs
    std::function<bool(const std::string&)> Ask;   ///< a Yes/No question; true on Yes
    std::function<void(const std::string&)> Tell;  ///< a notice with an OK button
};

/// The whole program; always 0.
int RunLaunchpost(const std::vector<std::string>& arguments, const THost& host);

/// The two stages of "/uninstall", each ending silently on the first failure.
void FirefoxStage(const THost& host);
void RegistryStage(const THost& host);

}  // namespace tidewell::launchpost
