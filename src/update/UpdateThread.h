#pragma once
// TUpdateThread: once per start, fetches the update-info file from the update server and,
// when it names a newer version, asks the user on the window thread whether to open the
// download page. After a Yes the check stays silent for five days.

#include "update/Download.h"

#include <functional>
#include <locale>
#include <string>

namespace tidewell::update {

/// The program's own version number (version × 100: "1.40").
inline constexpr int kOwnVersion = 140;
/// Days the check stays silent after the user agreed to download.
inline constexpr long kQuietDays = 5;
inline constexpr const char* kUpdateCaption = "Norvane Tidewell Update Info";
inline constexpr const char* kUpdateInfoDefault =
    "New Norvane Tidewell version is available now!Would you like to download the latest version?";

/// What the check needs from its host; the window fills it with the real services, tests
/// with their own.
struct TUpdateEnvironment {
    std::string ProgramFolder;  ///< holds the throttle record "config.ini"
    std::string TempFolder;     ///< where the update-info file is downloaded to
    std::string InfoUrl;        ///< the update-info file on the update server
    TDownloadLimits Limits;
    std::locale DateLocale = std::locale::classic();  ///< the short date form of the record
    /// Runs the function on the window thread and returns when it has run.
    std::function<void(const std::function<void()>&)> Synchronize;
    /// The Yes/No question with the caption kUpdateCaption; true on Yes. Window thread.
    std::function<bool(const std::string&)> AskYesNo;
    /// Opens a web page (the shell's "open" verb).
    std::function<void(const std::string&)> Open;
};

class TUpdateThread {
public:
    explicit TUpdateThread(TUpdateEnvironment environment);

    /// Creates the thread running; it frees itself when the check ends.
    static void Start(TUpdateEnvironment environment);

    /// The thread body: throttle, download, compare, prompt, delete.
    void Execute();

    /// True when the update server was asked (the throttle let the check run).
    bool Downloaded() const { return FDownloaded; }
    /// The path the update-info file was downloaded to (deleted again before Execute ends).
    const std::string& LocalPath() const { return FLocalPath; }

private:
    bool throttled() const;
    void promptRoutine();

    TUpdateEnvironment FEnv;
    std::string FLocalPath;
    bool FDownloaded = false;
};

/// The start-up rule: one check when the setting AutoCheckUpdate is on and at least one
/// volume is listed. True when a thread was started.
bool StartUpdateCheckIfWanted(bool autoCheckUpdate, size_t listedVolumes, TUpdateEnvironment environment);

}  // namespace tidewell::update
