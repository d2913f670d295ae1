/*
 * Gives the FAT32 tests their images and their independent view of them. A script builds the
 * pristine images, tests work on sparse copies in temporary folders, and mtools and fsck.fat,
 * started through one process runner, report content, cluster chains and findings. That output is
 * parsed into maps and lists which tests compare before and after a move. Small helpers read and
 * patch raw bytes for checks below the level of files.
 */
#include "Fat32Fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

namespace tidewell::testing {

namespace fs = std::filesystem;

// The script runs on the first call in a process. A failing script is recorded as a test failure,
// yet the lambda returns normally, so later calls don't run it again and still get a path.
std::string fixtureImage(const std::string& name) {
    static std::once_flag built;
    std::call_once(built, [] {
        const std::string script = std::string(TIDEWELL_FIXTURE_SCRIPTS) + "/fat32/make_fat32_images.sh";
        auto r = run({"bash", script, std::string(TIDEWELL_FIXTURE_DIR) + "/fat32"});
        if (r.exitCode != 0) ADD_FAILURE() << "fixture script failed: " << r.output;
    });
    return std::string(TIDEWELL_FIXTURE_DIR) + "/fat32/" + name;
}

TempDir::TempDir() {
    std::string base = std::string(TIDEWELL_FIXTURE_DIR) + "/tmp";
    fs::create_directories(base);
    std::string templ = base + "/platform.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer rather
    // than the string's c_str().
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing out of a
    // destructor.
    fs::remove_all(m_path, ec);
}

namespace {
// Every test process keeps its configuration, and with it the move journal, in a folder of
// its own: tests never touch the user's, and parallel tests on copies of one image (same
// serial number and size, so the same journal key) never see each other's entries.
struct PrivateApplicationData {
    // Members are constructed before this body runs, so the folder already exists here. Child
    // processes inherit the variable, which lets a forked child's journal entry be found by its
    // parent.
    PrivateApplicationData() { ::setenv("APPDATA", folder.path().c_str(), 1); }
    TempDir folder;
};
const PrivateApplicationData privateApplicationData;
}  // namespace

void copySparse(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) throw std::runtime_error("cannot copy " + from);
    std::vector<char> buf(1 << 16);
    off_t total = 0;
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n <= 0) break;
        bool zero = std::all_of(buf.begin(), buf.begin() + n, [](char c) { return c == 0; });
        // Blocks of zeros are skipped, leaving holes that read back as zeros because the target
        // was truncated. Writing at an explicit offset keeps later blocks in place after a skip.
        if (!zero && ::pwrite(out, buf.data(), static_cast<size_t>(n), total) != n) throw std::runtime_error("write failed");
        total += n;
    }
    // Sets the full length when the file ends in skipped blocks: if the last block written ends at
    // 65536 and total is 200000, the rest becomes a hole.
    if (::ftruncate(out, total) != 0) throw std::runtime_error("truncate failed");
    ::close(in);
    ::close(out);
}

CommandResult run(const std::vector<std::string>& argv) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::dup2(pipefd[1], 2);
        ::close(pipefd[0]);
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    CommandResult result;
    std::array<char, 4096> buf{};
    // Drain the pipe before waiting: a child with more output than the pipe holds would block in
    // write and never exit. The loop ends only once the write end is closed here too.
    for (ssize_t n; (n = ::read(pipefd[0], buf.data(), buf.size())) > 0;)
        result.output.append(buf.data(), static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program that could not be started gives 127, one ended by a signal gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

uint64_t fileHash(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    std::array<char, 1 << 16> buf{};
    while (in) {
        in.read(buf.data(), buf.size());
        // The last read usually comes up short and fails the stream, but gcount still tells how
        // many bytes it delivered.
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            h ^= static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
            h *= 1099511628211ULL;
        }
    }
    return h;
}

std::map<std::string, uint64_t> contentHashes(const std::string& image) {
    TempDir dir;
    auto r = run({"mcopy", "-s", "-n", "-i", image, "::/*", dir.path() + "/"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, uint64_t> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        std::string rel = "/" + fs::relative(e.path(), dir.path()).string();
        // Folders get a trailing slash and the value 0, so a lost or added empty folder also makes
        // two maps differ.
        if (e.is_directory())
            out[rel + "/"] = 0;
        else
            out[rel] = fileHash(e.path().string());
    }
    return out;
}

// Runs keep the order of the chain and hold FAT cluster numbers, which start at 2; callers
// subtract 2 to get an LCN.
std::map<std::string, ClusterRuns> mtoolsChains(const std::string& image, const std::vector<std::string>& paths) {
    std::vector<std::string> argv{"mshowfat", "-i", image};
    for (const auto& p : paths) argv.push_back("::" + p);
    auto r = run(argv);
    std::map<std::string, ClusterRuns> out;
    std::istringstream lines(r.output);
    static const std::regex range("<(\\d+)(?:-(\\d+))?>");
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("::")) continue;
        // The path ends where the first "<" run begins (paths may hold blanks).
        size_t cut = line.find(" <");
        // For "::/a b <5-9>" cut is 6, so four characters from index 2 give "/a b".
        std::string path = line.substr(2, cut == std::string::npos ? std::string::npos : cut - 2);
        if (cut == std::string::npos) {
            size_t note = line.find(" Root directory or empty file");
            out[line.substr(2, note - 2)] = {};
            continue;
        }
        ClusterRuns runs;
        for (std::sregex_iterator it(line.begin() + static_cast<ptrdiff_t>(cut), line.end(), range), end; it != end; ++it) {
            uint32_t a = static_cast<uint32_t>(std::stoul((*it)[1]));
            uint32_t b = (*it)[2].matched ? static_cast<uint32_t>(std::stoul((*it)[2])) : a;
            // Ranges include both ends: "<5-9>" becomes {5, 5} and "<12>" becomes {12, 1}.
            runs.emplace_back(a, b - a + 1);
        }
        out[path] = runs;
    }
    return out;
}

FsckVerdict fsck(const std::string& image) {
    FsckVerdict v;
    // With -n the checker only reports, so the image keeps the state under test.
    auto r = run({"fsck.fat", "-n", image});
    v.output = r.output;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.starts_with("fsck.fat ") || line == "Leaving filesystem unchanged.") continue;
        if (line.find(" files, ") != std::string::npos && line.find(" clusters") != std::string::npos) continue;
        v.findings.push_back(line);
    }
    // Both conditions count: a nonzero exit without any finding is not clean either.
    v.clean = r.exitCode == 0 && v.findings.empty();
    return v;
}

bool onlyHarmlessFindings(const FsckVerdict& verdict) {
    static const std::regex harmless(
        "^\\s*(Reclaimed \\d+ unused clusters? .*|Dirty bit is set\\..*|Automatically removing dirty bit\\.|"
        "FATs differ but appear to be intact\\.|Using first FAT\\.|Free cluster summary .*|Auto-correcting\\.)$");
    // The whole line must match the list, so a message it doesn't know counts as harmful.
    for (const auto& f : verdict.findings)
        if (!std::regex_match(f, harmless)) return false;
    return true;
}

// The ASSERT macros need a void function and return only from this one; the caller carries on
// after a failure.
void patchBytes(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
    int fd = ::open(image.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

void patchU32(const std::string& image, uint64_t offset, uint32_t value) {
    // FAT fields are little-endian: 0x0FFFFFF8 is written as F8 FF FF 0F.
    patchBytes(image, offset,
               {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                static_cast<uint8_t>(value >> 24)});
}

uint32_t readU32At(const std::string& image, uint64_t offset) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    unsigned char b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    // Assembled bytewise, so the result doesn't depend on the host's byte order. The top byte is
    // widened first because shifting 0x80 or more by 24 would not fit an int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace tidewell::testing
