#pragma once
// The desktop's "open" verb: hands a web address, a mail link or a file to the user's
// preferred program through xdg-open.

#include <string>

namespace tidewell::platform::shell {

/// Runs the xdg-open found on PATH with the target as its one argument (never through a
/// shell) and does not wait for it. Nothing happens when there is no xdg-open; whether the
/// target could be opened is not reported.
void shellOpen(const std::string& target);

}  // namespace tidewell::platform::shell
