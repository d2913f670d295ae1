#include "update/UpdateThread.h"

#include "platform/tempfiles/PrivateTempFile.h"
#include "settings/IniFile.h"
#include "update/MakerLinks.h"
#include "update/ShortDate.h"

#include <cstdio>
#include <memory>
#include <thread>

namespace tidewell::update {

namespace {

constexpr const char* kThrottleFile = "config.ini";
constexpr const char* kThrottleSection = "update";
constexpr const char* kThrottleKey = "lastcheckupdate";
constexpr const char* kInfoSection = "ntw";

// The page comes from the downloaded file; only a web address is handed to the desktop, so
// the file cannot make us open a local file or program.
bool isWebAddress(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

}  // namespace

TUpdateThread::TUpdateThread(TUpdateEnvironment environment) : FEnv(std::move(environment)) {}

void TUpdateThread::Start(TUpdateEnvironment environment) {
    auto self = std::make_unique<TUpdateThread>(std::move(environment));
    std::thread([self = std::move(self)] { self->Execute(); }).detach();
}

bool TUpdateThread::throttled() const {
    const TIniFile record(FEnv.ProgramFolder + "/" + kThrottleFile);
    if (!record.ValueExists(kThrottleSection, kThrottleKey)) return false;
    const auto date = ParseShortDate(record.ReadString(kThrottleSection, kThrottleKey, ""), FEnv.DateLocale);
    if (!date) return true;  // an unreadable date counts as today
    return WholeDaysSince(*date) < kQuietDays;
}

void TUpdateThread::Execute() {
    try {
        if (throttled()) return;
        // A fresh file of our own: a fixed name in a shared temporary folder could be a link
        // someone else put there.
        FLocalPath = platform::tempfiles::createPrivateFile(FEnv.TempFolder, "ntwupdate", ".upt");
        if (FLocalPath.empty()) return;
        FDownloaded = true;
        if (DownloadFile(FEnv.InfoUrl, FLocalPath, FEnv.Limits)) {
            const int version = TIniFile(FLocalPath).ReadInteger(kInfoSection, "appver", kOwnVersion);
            if (version > kOwnVersion && FEnv.Synchronize) FEnv.Synchronize([this] { promptRoutine(); });
        }
    } catch (...) {
        // The check is a courtesy; nothing of it may reach the user as an error.
    }
    if (!FLocalPath.empty()) std::remove(FLocalPath.c_str());
}

void TUpdateThread::promptRoutine() {
    try {
        TIniFile record(FEnv.ProgramFolder + "/" + kThrottleFile);
        const TIniFile info(FLocalPath);
        const std::string question = info.ReadString(kInfoSection, "UpdateInfo", kUpdateInfoDefault);
        if (!FEnv.AskYesNo || !FEnv.AskYesNo(question)) return;
        std::string page = info.ReadString(kInfoSection, "App_Url", DownloadPage());
        if (!isWebAddress(page)) page = DownloadPage();
        if (FEnv.Open) FEnv.Open(page);
        record.WriteString(kThrottleSection, kThrottleKey, FormatShortDate(Today(), FEnv.DateLocale));
        record.UpdateFile();
    } catch (...) {
        // An installed copy's folder is not writable: the check simply runs again next time.
    }
}

bool StartUpdateCheckIfWanted(bool autoCheckUpdate, size_t listedVolumes, TUpdateEnvironment environment) {
    if (!autoCheckUpdate || listedVolumes == 0) return false;
    TUpdateThread::Start(std::move(environment));
    return true;
}

}  // namespace tidewell::update
