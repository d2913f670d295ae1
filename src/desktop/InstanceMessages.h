#pragma once
// The messages one Tidewell process hands to the running one, by their fixed numbers, and
// their form on the instance socket: one line of ASCII text per message holding the number
// in decimal ("1124"), or in hexadecimal with a "0x" or "$" prefix ("0x0464", "$0464"),
// ended by a line feed. No Qt and no I/O here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::desktop {

/// Restore the application and show the main window.
inline constexpr int WM_RESTOREWINDOW = 0x0464;
/// Stop every busy volume and end the program (for other programs).
inline constexpr int WM_STOPANDEXIT = 0x0465;
/// Start the scheduled runs.
inline constexpr int WM_RUNSCHEDULE = 0x0466;

/// The name of the per-user instance socket, in the user's runtime folder.
inline constexpr std::string_view kInstanceName = "Tidewell";
/// A longer line is not a message: the connection that sends it is dropped.
inline constexpr std::size_t kMaxMessageLine = 32;

/// The message of one line (without its line feed; a carriage return and surrounding
/// blanks are allowed). Nothing when the line is not one of the three numbers.
std::optional<int> ParseInstanceMessage(std::string_view line);

/// The line a sender writes for `message`: "0x0464\n".
std::string FormatInstanceMessage(int message);

/// What a second start hands over: WM_RUNSCHEDULE when its only argument is exactly
/// "/Schedule", otherwise WM_RESTOREWINDOW. `arguments` excludes the program name.
int MessageForArguments(const std::vector<std::string>& arguments);

}  // namespace tidewell::desktop
