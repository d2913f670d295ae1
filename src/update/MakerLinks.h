#pragma once
// The maker's web pages and the mail link that the window's labels and tray entries open,
// and the update server's address. The hosts are build settings (TidewellHosts.cmake).

#include <string>

namespace tidewell::update {

/// The product page's download section ("Update", the update prompt's default page).
std::string DownloadPage();
/// The product page (tray "HomePage").
std::string HomePage();
/// The user forum ("Feedback", tray "FeedBack").
std::string ForumPage();
/// The companion product's page (the companion panel).
std::string CompanionPage();

/// The "Tell a friend" mail link: "mailto:?subject=" + subject + "&body=" + body, joined as
/// they are, without any encoding (an "&" in the subject splits it as the mail program
/// reads it).
std::string TellAFriendLink(const std::string& subject, const std::string& body);

/// The English defaults of the mail link's texts (section "M" of the language files).
inline constexpr const char* kMailSubjectDefault = "A good software,Tidewell 1.01";
inline constexpr const char* kMailBodyDefault = "Tidewell 1.01 was press,it is free,you can try it to fight fragment of files...";

/// The update server's base URL: $TIDEWELL_UPDATE_URL when set and not empty, else the
/// build's setting; without a trailing slash.
std::string UpdateServerBase();
/// The update-info file's URL on the update server.
std::string UpdateInfoUrl();

}  // namespace tidewell::update
