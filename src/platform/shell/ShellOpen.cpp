/*
 * Looks up xdg-open on PATH and starts it with the target, dropping any failure silently.
 */
#include "platform/shell/ShellOpen.h"

#include "platform/shell/StartProgram.h"

namespace tidewell::platform::shell {

void shellOpen(const std::string& target) {
    const std::string opener = findOnPath("xdg-open");
    if (!opener.empty()) (void)startProgram(opener, {target});
}

}  // namespace tidewell::platform::shell
