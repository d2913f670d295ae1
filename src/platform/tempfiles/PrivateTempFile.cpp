/*
 * Has mkstemps create the file under a unique name, then closes it and hands back just the path.
 */
#include "platform/tempfiles/PrivateTempFile.h"

#include <stdlib.h>
#include <unistd.h>
#include <vector>

namespace tidewell::platform::tempfiles {

std::string createPrivateFile(const std::string& folder, const std::string& stem, const std::string& extension) {
    std::string pattern = folder;
    if (pattern.empty() || pattern.back() != '/') pattern += '/';
    pattern += stem + "-XXXXXX" + extension;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // The extension's length tells mkstemps where the X's end; it replaces them inside buffer.
    const int fd = ::mkstemps(buffer.data(), static_cast<int>(extension.size()));
    if (fd < 0) return {};
    ::close(fd);
    return std::string(buffer.data());
}

}  // namespace tidewell::platform::tempfiles
