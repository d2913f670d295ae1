/*
 * Reads, lists, creates and replaces files through direct system calls and reports failure in the
 * return value. Reads are bounded in size and give either the complete content or nothing. A
 * replacement runs in a fixed order: resolve the link, create a temporary file beside the target,
 * set its mode, fill it, flush, close, rename, then flush the folder. Until the rename the target
 * is untouched, so the failure paths only have to remove the temporary file.
 */
#include "platform/folders/FileStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tidewell::platform {

namespace {

// Files of ours are small text files; anything far larger is not one of them.
constexpr off_t kMaxReadBytes = 64 * 1024 * 1024;

std::string describe(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the pointer and the remaining count advance by
        // what it accepted.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a write should replace: the target of a symbolic link, else the path itself.
std::string resolveTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buffer[PATH_MAX];
        if (::realpath(path.c_str(), buffer) != nullptr) return buffer;
    }
    return path;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxReadBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
        // The limit is checked again here because a file can grow after fstat, and files of /proc
        // report a size of 0.
        if (static_cast<off_t>(content.size()) > kMaxReadBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return content;
}

std::optional<std::vector<std::string>> listFolder(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createFolderChain(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The folder's presence decides, not the call's result, so a chain that already existed also
    // counts as success.
    return isFolder(path);
}

std::string writeFileAtomically(const std::string& path, const std::string& bytes) {
    const std::string target = resolveTarget(path);
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) return "not a regular file";

    std::string temp = target + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return describe("cannot create a new file", errno);

    auto fail = [&](const char* what) {
        // errno is saved first because close and unlink may overwrite it.
        int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return describe(what, error);
    };
    // mkstemp creates the file with mode 0600, so the mode is set explicitly; fchmod ignores the
    // umask. The mask drops the file type: 0100640 & 07777 gives 0640.
    if (::fchmod(fd, existed ? (old.st_mode & 07777) : 0644) != 0) return fail("cannot set permissions");
    if (!writeAll(fd, bytes)) return fail("cannot write");
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(fd) != 0) return fail("cannot flush");
    if (::close(fd) != 0) {
        // The fail helper is not used from here on, since it would close the descriptor a second
        // time.
        int error = errno;
        ::unlink(temp.c_str());
        return describe("cannot close", error);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        return describe("cannot replace the file", error);
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    int dirFd = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

}  // namespace tidewell::platform
