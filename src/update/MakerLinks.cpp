/*
 * Joins the configured hosts with fixed paths to form the addresses that are opened or fetched
 * elsewhere.
 */
#include "update/MakerLinks.h"

#include <cstdlib>

namespace tidewell::update {

namespace {

// Removes every slash at the end, so "host//" becomes "host" and the paths, which start with a
// slash, join with exactly one.
std::string withoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

std::string DownloadPage() { return withoutTrailingSlash(TIDEWELL_WEB_URL) + "/norvanetidewell.html?Str=download"; }
std::string HomePage() { return withoutTrailingSlash(TIDEWELL_WEB_URL) + "/norvanetidewell.html"; }
std::string ForumPage() { return withoutTrailingSlash(TIDEWELL_FORUM_URL) + "/forumdisplay.php?f=9"; }
std::string CompanionPage() { return withoutTrailingSlash(TIDEWELL_COMPANION_URL) + "/clearmoorper.html"; }

std::string TellAFriendLink(const std::string& subject, const std::string& body) {
    return "mailto:?subject=" + subject + "&body=" + body;
}

std::string UpdateServerBase() {
    // Read anew at each call; a variable that is set but empty falls through to the build's value.
    if (const char* env = std::getenv("TIDEWELL_UPDATE_URL"); env && *env) return withoutTrailingSlash(env);
    return withoutTrailingSlash(TIDEWELL_UPDATE_URL);
}

std::string UpdateInfoUrl() { return UpdateServerBase() + "/infofiles/tidewell/ntwupdate.upt"; }

}  // namespace tidewell::update
