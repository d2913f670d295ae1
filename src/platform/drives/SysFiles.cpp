/*
 * Reads a single text value and trims its end; a file that fails to open leaves the string empty,
 * just as a blank line does.
 */
#include "platform/drives/SysFiles.h"

#include <cctype>
#include <fstream>

namespace tidewell::platform::drives {

std::string readFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

}  // namespace tidewell::platform::drives
