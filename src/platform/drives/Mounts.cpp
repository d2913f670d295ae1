// Mount detection: is an image file or block device in use by the kernel's file systems?

#include "platform/drives/DriveTable.h"
#include "platform/drives/SysFiles.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace tidewell::platform::drives {

namespace fs = std::filesystem;

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Three octal digits must follow, or the backslash is copied as it stands. "\040" is 4 * 8
        // = 32, a blank.
        bool octal = s[i] == '\\' && i + 3 < s.size();
        if (octal) {
            for (size_t k = 1; k <= 3; ++k)
                if (i + k >= s.size() || s[i + k] < '0' || s[i + k] > '7') octal = false;
        }
        if (octal) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

struct MountLine {
    std::string devNumber;  // "major:minor"
    std::string mountPoint;
    std::string source;
};

// The fields of one line, split at white space as `>>` splits them.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> out;
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::vector<MountLine> readMountInfo(const Environment& env) {
    // Read whole and split in place: every move request may ask, after each mount change
    // anywhere on the machine.
    std::ifstream in(fs::path(env.procRoot) / "self" / "mountinfo", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<MountLine> out;
    std::vector<std::string_view> f;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        f = fieldsOf(std::string_view(text).substr(begin, end - begin));
        begin = end + 1;
        auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || dash + 2 >= f.end()) continue;
        out.push_back(MountLine{std::string(f[2]), unescape(std::string(f[4])), unescape(std::string(*(dash + 2)))});
    }
    return out;
}

std::string canonicalOrSame(const std::string& path) {
    std::error_code ec;
    auto c = fs::canonical(path, ec);
    return ec ? path : c.string();
}

}  // namespace

std::optional<std::string> mountPointOf(const std::string& path) {
    // environment() locks the drive table's mutex, so this function must not be called while that
    // mutex is held.
    const Environment env = environment();
    const auto mounts = readMountInfo(env);
    const std::string canon = canonicalOrSame(path);
    std::vector<std::string> numbers;  // device numbers that stand for this path

    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        // Written the way mountinfo writes it, "8:17" for major 8 and minor 17, because the two
        // are compared as text.
        numbers.push_back(std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
    } else {
        // Loop devices whose backing file is this image, and their partitions.
        std::error_code ec;
        for (const auto& dev : fs::directory_iterator(fs::path(env.sysRoot) / "block", ec)) {
            std::string backing = readFirstLine(dev.path() / "loop" / "backing_file");
            if (backing.empty()) continue;
            const std::string deleted = " (deleted)";
            // The kernel adds this suffix once the backing file has been removed; a file now at
            // the same path is a different one.
            if (backing.size() > deleted.size() && backing.ends_with(deleted)) continue;
            if (backing != canon && canonicalOrSame(backing) != canon) continue;
            numbers.push_back(readFirstLine(dev.path() / "dev"));
            std::error_code ec2;
            // An image with a partition table is mounted through a partition such as loop0p1,
            // which has a number of its own.
            for (const auto& part : fs::directory_iterator(dev.path(), ec2))
                if (fs::exists(part.path() / "partition")) numbers.push_back(readFirstLine(part.path() / "dev"));
        }
    }
    for (const auto& m : mounts) {
        // The first matching line wins, so a volume mounted in several places reports the one
        // listed first.
        if (std::find(numbers.begin(), numbers.end(), m.devNumber) != numbers.end()) return m.mountPoint;
        // FUSE mounts of an image (ntfs-3g IMG DIR) name the image as their source.
        if (!m.source.empty() && m.source[0] == '/' && (m.source == path || canonicalOrSame(m.source) == canon))
            return m.mountPoint;
    }
    return std::nullopt;
}

}  // namespace tidewell::platform::drives
