/*
 * Turns three text files of the proc file system into cumulative counters. Each reader loads its
 * file whole, cuts it into lines and words, and converts the words with a strict number parser, so
 * a malformed number is rejected instead of being read in part. The words are views into the
 * loaded text, which therefore has to stay alive while they are used. No reading is kept between
 * calls: a load figure comes from the difference between two of them.
 */
#include "platform/load/LoadCounters.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string_view>

namespace tidewell::platform::load {

namespace {

// Files of the proc file system are small; anything larger is not what we expect.
constexpr std::size_t kMaxProcFile = 4 * 1024 * 1024;

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buf[8192];
    // The last block usually comes up short, which makes read fail although bytes arrived, so
    // gcount is asked too. A file of 10000 bytes gives 8192, then a failed read with 1808 bytes
    // that still have to be appended.
    while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxProcFile) return std::nullopt;
    }
    return text;
}

std::optional<std::uint64_t> parseNumber(std::string_view word) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars stops at the first character that is no digit, so the end is compared as well:
    // "12x" is refused rather than read as 12. An overflowing number sets ec.
    if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
    return value;
}

std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Steps over the newline, so a final newline adds no empty line, while a blank line in the
        // middle is kept as an empty view.
        start = end + 1;
    }
    return lines;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Devices that are no disk of their own or that stack on other disks.
bool isVirtualDevice(std::string_view name) {
    for (std::string_view prefix : {"loop", "ram", "zram", "dm-", "md", "nbd"})
        if (startsWith(name, prefix)) return true;
    return false;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

LoadCounters::LoadCounters(std::string procRoot) : m_procRoot(std::move(procRoot)) {}

std::optional<CpuTimes> LoadCounters::readCpuTimes() const {
    const auto text = readSmallFile(m_procRoot + "/stat");
    if (!text) return std::nullopt;
    for (std::string_view line : splitLines(*text)) {
        const auto words = splitWords(line);
        // The whole word is compared, which passes over the per-processor lines such as "cpu0".
        if (words.empty() || words[0] != "cpu") continue;
        // user nice system idle [iowait irq softirq steal [guest guest_nice]]: guest time
        // is already part of user time, so it is left out of the total.
        constexpr std::size_t kCounted = 8;
        // The label and four counters are the minimum, since idle is the fourth counter.
        if (words.size() < 5) return std::nullopt;
        CpuTimes times;
        for (std::size_t i = 1; i < words.size() && i <= kCounted; ++i) {
            const auto value = parseNumber(words[i]);
            // An unsigned sum that wraps ends up smaller than before, which is how overflow is
            // noticed.
            if (!value || times.total + *value < times.total) return std::nullopt;
            times.total += *value;
            // Word 0 is the label, so words 4 and 5 are idle and iowait. "cpu 100 0 50 800 50"
            // gives idle 850 and total 1000.
            if (i == 4 || i == 5) times.idle += *value;
        }
        return times;
    }
    return std::nullopt;
}

bool isPartitionName(const std::string& name, const std::vector<std::string>& names) {
    for (const std::string& disk : names) {
        // A name must be longer than the disk's name, so a disk does not match itself and the rest
        // below has at least one character.
        if (disk.empty() || name.size() <= disk.size() || !startsWith(name, disk)) continue;
        std::string_view rest = std::string_view(name).substr(disk.size());
        const char last = disk.back();
        if (last >= '0' && last <= '9') {
            // With "nvme0n1" listed, "nvme0n1p2" leaves "p2" and matches. "sda10" is no partition
            // of "sda1", as its rest "0" lacks the p, but it still matches through "sda".
            if (rest.front() != 'p') continue;
            rest.remove_prefix(1);
        }
        if (allDigits(rest)) return true;
    }
    return false;
}

std::optional<std::vector<DiskBusy>> LoadCounters::readDiskBusy() const {
    const auto text = readSmallFile(m_procRoot + "/diskstats");
    if (!text) return std::nullopt;
    struct Row {
        std::string name;
        std::uint64_t completed = 0;
        std::uint64_t busyMs = 0;
    };
    std::vector<Row> rows;
    std::vector<std::string> names;
    for (std::string_view line : splitLines(*text)) {
        // major minor name, then at least 11 counters: reads, reads merged, sectors read,
        // ms reading, writes, writes merged, sectors written, ms writing, I/Os in
        // progress, ms doing I/O, weighted ms. A line that does not parse is skipped.
        const auto words = splitWords(line);
        // Three leading words and eleven counters make 14; further columns are ignored.
        if (words.size() < 14) continue;
        std::array<std::uint64_t, 11> field{};
        bool ok = parseNumber(words[0]) && parseNumber(words[1]);
        for (std::size_t i = 0; ok && i < field.size(); ++i) {
            const auto value = parseNumber(words[3 + i]);
            ok = value.has_value();
            if (ok) field[i] = *value;
        }
        if (!ok) continue;
        std::string name(words[2]);
        // Names are gathered from all parsed lines before any filtering, because the partition
        // test in the second pass needs the complete list.
        names.push_back(name);
        // Fields 0 and 4 are completed reads and writes, field 9 the milliseconds spent doing I/O.
        rows.push_back({std::move(name), field[0] + field[4], field[9]});
    }
    std::vector<DiskBusy> disks;
    for (const Row& row : rows) {
        if (row.completed == 0 || isVirtualDevice(row.name) || isPartitionName(row.name, names)) continue;
        disks.push_back({row.name, row.busyMs});
    }
    return disks;
}

std::optional<std::uint64_t> LoadCounters::readUptimeMs() const {
    const auto text = readSmallFile(m_procRoot + "/uptime");
    if (!text) return std::nullopt;
    const auto lines = splitLines(*text);
    const auto words = lines.empty() ? std::vector<std::string_view>() : splitWords(lines.front());
    if (words.empty()) return std::nullopt;
    // "seconds.fraction": read as whole milliseconds without going through a double.
    const std::string_view uptime = words[0];
    const std::size_t dot = uptime.find('.');
    const auto seconds = parseNumber(uptime.substr(0, dot));
    // Refuses a value whose product with 1000 would not fit into 64 bits.
    if (!seconds || *seconds > UINT64_MAX / 1000) return std::nullopt;
    std::uint64_t ms = *seconds * 1000;
    if (dot != std::string_view::npos) {
        std::string_view fraction = uptime.substr(dot + 1);
        if (!allDigits(fraction)) return std::nullopt;
        std::uint64_t scale = 100;
        // The first three digits weigh 100, 10 and 1, and later ones are dropped: "12345.67" gives
        // 12345000 + 600 + 70 = 12345670.
        for (std::size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10) ms += std::uint64_t(fraction[i] - '0') * scale;
    }
    return ms;
}

}  // namespace tidewell::platform::load
