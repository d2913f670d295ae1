/*
 * Backs the NTFS tests by driving shell tools and reading back what they print. Commands go
 * through run(), with paths wrapped by quote(), and the parsers here turn the text into sums, runs
 * and byte counts. A test copies a fixture image, whose first use triggers the fixture script,
 * then changes the copy through a device and compares it with the tools' view. Setup failures
 * throw, while the checks report through return values and optional out parameters.
 */
#include "NtfsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tidewell::ntfstest {

namespace fs = std::filesystem;
using namespace ondisk;

namespace {
// The configuration folder of this test process; never the user's own. Removed at exit
// (forked children end with _exit and leave it to the parent).
struct TempAppData {
    std::string path;
    TempAppData() {
        path = (fs::temp_directory_path() / "tidewell-appdata-XXXXXX").string();
        // mkdtemp replaces the X's inside path itself, so from here on path holds the real folder
        // name.
        if (!mkdtemp(path.data())) throw std::runtime_error("mkdtemp failed");
        setenv("APPDATA", path.c_str(), 1);
    }
    ~TempAppData() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
const TempAppData kAppData;
}  // namespace

const std::string& fixtureDir() {
    // The script runs on the first call and the result is kept for the process. If the lambda
    // throws, the static stays uninitialised and the next call runs the script again.
    static const std::string dir = [] {
        const std::string out = std::string(TIDEWELL_FIXTURE_DIR) + "/ntfs";
        int status = 0;
        const std::string log =
            run("bash " + quote(std::string(TIDEWELL_FIXTURE_SCRIPTS) + "/ntfs/make-ntfs-images.sh") + " " + quote(out) + " 2>&1",
                &status);
        if (status != 0) throw std::runtime_error("fixture script failed: " + log);
        return out;
    }();
    return dir;
}

ImageCopy::ImageCopy(const std::string& fixtureName) {
    std::string tmpl = (fs::temp_directory_path() / "tidewell-ntfs-XXXXXX").string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // mkstemp has created the file, which reserves the name; cp then overwrites it by path, so the
    // descriptor is not needed.
    close(fd);
    m_path = tmpl;
    int status = 0;
    const std::string out =
        run("cp --sparse=always " + quote(fixtureDir() + "/" + fixtureName) + " " + quote(m_path) + " 2>&1", &status);
    if (status != 0) throw std::runtime_error("cannot copy the fixture image: " + out);
}

ImageCopy::~ImageCopy() {
    std::error_code ec;
    fs::remove(m_path, ec);
    // The error_code overloads keep the destructor from throwing, and a journal folder that was
    // never created is no error.
    fs::remove_all(journal(), ec);
}

// Captures standard output only, so callers that want error text add 2>&1. The pipe is read to its
// end before pclose; otherwise a command with much output could block.
std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int rc = pclose(p);
    // A shell ended by a signal has no exit code and reports -1. For a pipeline the status is that
    // of its last command.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The result keeps the newline that cut prints, so compare it with another fileHash result, not
// with a sum from readSums.
std::string fileHash(const std::string& path) { return run("md5sum " + quote(path) + " | cut -d' ' -f1"); }

uint64_t freeBytesOnDisk(const std::string& image) {
    const std::string out = run("ntfscluster -i " + quote(image) + " 2>/dev/null");
    const auto at = out.find("bytes of free space");
    const auto colon = at == std::string::npos ? std::string::npos : out.find(':', at);
    if (colon == std::string::npos) {
        ADD_FAILURE() << "ntfscluster -i: " << out;
        return 0;
    }
    // stoull skips the blanks after the colon and stops at the first character that is no digit.
    return std::stoull(out.substr(colon + 1));
}

std::vector<Run> toolRuns(const std::string& image, const std::string& path, unsigned type) {
    std::istringstream in(run("ntfscluster -f -F " + quote(path) + " " + quote(image) + " 2>/dev/null"));
    std::vector<Run> runs;
    std::string line;
    bool inWanted = false;
    while (std::getline(in, line)) {
        unsigned t = 0;
        // sscanf counts conversions only and returns 1 even if the dash did not match, hence the
        // separate search for " - ".
        if (std::sscanf(line.c_str(), " 0x%x -", &t) == 1 && line.find(" - ") != std::string::npos) {
            // Each attribute header switches collecting on or off for the lines below it; a
            // resident attribute has no runs to collect.
            inWanted = t == type && line.find("non-resident") != std::string::npos;
            continue;
        }
        // The tool prints VCN, LCN, length, but Run takes the length second: "0 500 8" becomes
        // Run{0, 8, 500}. LCN -1, a hole, is kept.
        long long vcn, lcn, len;
        // ntfscluster shows a piece's unmapped remainder with LCN -2; that is no run.
        if (inWanted && std::sscanf(line.c_str(), " %lld %lld %lld", &vcn, &lcn, &len) == 3 && lcn >= -1)
            runs.push_back(Run{uint64_t(vcn), uint64_t(len), lcn});
    }
    return runs;
}

std::map<std::string, std::string> readSums(const std::string& sumsFile) {
    std::map<std::string, std::string> sums;
    std::ifstream in(sumsFile);
    std::string line;
    // An md5sum line has 32 hex digits, two separator characters and the path from offset 34.
    // Shorter lines carry no path and are skipped.
    while (std::getline(in, line))
        if (line.size() > 34) sums[line.substr(34)] = line.substr(0, 32);
    return sums;
}

std::map<std::string, std::string> mountedSums(const std::string& image, bool* mounted) {
    std::string tmpl = (fs::temp_directory_path() / "tidewell-mnt-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    int status = 0;
    run("ntfs-3g -o ro " + quote(image) + " " + quote(tmpl) + " 2>&1", &status);
    // A failed mount also returns an empty map, so this flag is what tells it from a volume
    // without files.
    if (mounted) *mounted = status == 0;
    std::map<std::string, std::string> sums;
    if (status == 0) {
        // The list lies beside the mount point, not in it, because the volume is mounted
        // read-only.
        const std::string list = fs::temp_directory_path() / (fs::path(tmpl).filename().string() + ".sums");
        // The cd affects only the command's own shell, and makes the keys relative, as in
        // "./dir/file". Null separators keep names with blanks or line breaks whole.
        run("cd " + quote(tmpl) + " && find . -type f -print0 | sort -z | xargs -0 md5sum > " + quote(list));
        // A mount may still be busy just after reading, so unmounting is tried ten times, 200 ms
        // apart, before the lazy detach.
        for (int i = 0; i < 10; ++i) {
            run("umount " + quote(tmpl) + " 2>&1", &status);
            if (status == 0) break;
            usleep(200000);
        }
        if (status != 0) run("umount -l " + quote(tmpl));
        sums = readSums(list);
        fs::remove(list);
    }
    // Unlike remove_all, this removes only an empty folder and cannot descend into a volume still
    // mounted there.
    fs::remove(tmpl);
    return sums;
}

bool ntfsfixClean(const std::string& image, std::string* output) {
    int status = 0;
    const std::string out = run("ntfsfix -n " + quote(image) + " 2>&1", &status);
    if (output) *output = out;
    return status == 0;
}

bool bitmapAgreesWithRunlists(const std::string& image, std::string* output) {
    int status = 0;
    const std::string out = run("ntfsresize -i -f -n " + quote(image) + " 2>&1", &status);
    if (output) *output = out;
    // Exit status alone is not enough: the output must also show that cluster accounting was
    // reached and reported no mismatch.
    return status == 0 && out.find("Accounting clusters") != std::string::npos && out.find("mismatch") == std::string::npos;
}

std::unique_ptr<BlockDevice> openFileDevice(const std::string& path) {
    auto device = openBlockDevice(path);
    if (!device) throw std::runtime_error("cannot open " + path + ": " + device.error().message);
    return std::move(device.value());
}

std::unique_ptr<BlockDevice> wrapFaulty(std::unique_ptr<BlockDevice> inner, std::function<WriteFault(uint64_t)> hook) {
    return std::make_unique<FaultyBlockDevice>(std::move(inner), [hook](uint64_t n, uint64_t, size_t) {
        switch (hook(n)) {
        case WriteFault::Proceed: return FaultAction::Proceed;
        case WriteFault::Fail: return FaultAction::Fail;
        case WriteFault::Exit: return FaultAction::Exit;
        }
        // Reached only if the hook returns a value outside the enum.
        return FaultAction::Proceed;
    });
}

std::u16string u16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        uint32_t c = uint8_t(s[i]);
        // The lead byte gives the number of continuation bytes; input is expected to be valid
        // UTF-8. C3 A9 has one: 0x03 shifted by six, plus 0x29, gives U+00E9.
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        c &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
        for (int k = 1; k <= extra && i + k < s.size(); ++k) c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
        i += extra + 1;
        if (c >= 0x10000) {
            // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, which splits
            // into D83D and DE00.
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

std::string utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // Joins a surrogate pair and consumes its second unit: D83D DE00 gives U+1F600. A high
        // surrogate at the very end has no partner and is encoded alone in three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace tidewell::ntfstest
