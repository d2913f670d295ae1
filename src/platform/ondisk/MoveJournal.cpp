#include "platform/ondisk/MoveJournal.h"

#include "platform/folders/SpecialFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <vector>

// An entry is a short text file, one "name=value" line per field, closed by a check line:
//
//   tidewell-move-journal 2
//   volume=FAT32-1A2B3C4D-67108864
//   node=...  startVcn=...  targetLcn=...  count=...  sourceLcn=...  flags=...
//   sources=<lcn>:<count> <lcn>:<count> ...
//   check=<FNV-1a 64 of every byte above, in hex>
//
// Version 2 lists every source run of one move; version 1 (no sources line, one source run
// starting at sourceLcn) is still read, so that an entry an older build left is cleaned like
// any other. Version 3 holds a group of moves of several files committed together, one line
// per move with the same fields in the same order, its source runs at the end:
//
//   tidewell-move-journal 3
//   volume=FAT32-1A2B3C4D-67108864
//   moves=<number of move lines>
//   move=<node> <startVcn> <targetLcn> <count> <sourceLcn> <flags> <lcn>:<count> ...
//   check=<FNV-1a 64 of every byte above, in hex>
//
// It is written to a temporary name, flushed, renamed over the entry and the folder is
// flushed, so a reader sees either the old entry, the new one or none, never half of one.
// Anything else (a torn, edited or foreign file) reads as an error: the drivers then refuse
// rather than repair from a record they cannot trust.

namespace tidewell::ondisk {

namespace {

constexpr std::string_view kHeader = "tidewell-move-journal 2";
constexpr std::string_view kHeaderVersion1 = "tidewell-move-journal 1";
constexpr std::string_view kHeaderGroup = "tidewell-move-journal 3";
// Far more than the longest entry needs (a move line of six 20-digit numbers per move, a
// pair of two for every source run); bounds the read.
constexpr size_t kMaxEntryBytes = 1024 + kMaxJournalGroupMoves * 160 + kMaxJournalGroupRuns * 48;

struct Field {
    std::string_view name;
    uint64_t MoveIntent::*member;
};
constexpr std::array<Field, 6> kFields{{
    {"node", &MoveIntent::node},
    {"startVcn", &MoveIntent::startVcn},
    {"targetLcn", &MoveIntent::targetLcn},
    {"count", &MoveIntent::count},
    {"sourceLcn", &MoveIntent::sourceLcn},
    {"flags", &MoveIntent::flags},
}};

uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string hex(uint64_t value) {
    char buf[17];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, 16);
    (void)ec;
    return std::string(buf, end);
}

Error ioError(const std::string& what, const std::string& path) {
    return makeError(ErrorKind::Io, what + " " + path + ": " + std::strerror(errno));
}

Result<void> syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ioError("cannot open the journal folder", folder);
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    if (rc != 0) return ioError("cannot flush the journal folder", folder);
    return {};
}

Result<void> makeFolders(const std::string& folder) {
    // mkdir -p: every prefix that ends at a '/'. A folder made here exists after a power
    // cut only once the folder holding it is flushed: without that, an entry flushed
    // inside it could vanish with it while the volume's writes stay.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) == 0) {
            const size_t slash = part.find_last_of('/');
            TW_TRY(syncFolder(slash == 0 ? std::string("/") : part.substr(0, slash)));
        } else if (errno != EEXIST) {
            return ioError("cannot create the journal folder", part);
        }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return makeError(ErrorKind::Io, "the journal folder " + folder + " is not a folder");
    return {};
}

Result<void> writeAll(int fd, std::string_view text, const std::string& path) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ioError("cannot write the journal entry", path);
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// The source runs as "lcn:count" words separated by spaces.
void appendSourceRuns(std::string& body, const MoveIntent& intent) {
    bool first = true;
    for (const SourceRun& r : intent.sourceRuns()) {
        if (!first) body += ' ';
        first = false;
        body += std::to_string(r.lcn) + ":" + std::to_string(r.count);
    }
}

std::string serialize(const MoveIntent& intent) {
    std::string body(kHeader);
    body += "\nvolume=" + intent.volumeKey + "\n";
    for (const Field& f : kFields) body += std::string(f.name) + "=" + std::to_string(intent.*(f.member)) + "\n";
    body += "sources=";
    appendSourceRuns(body, intent);
    body += "\n";
    return body + "check=" + hex(fnv1a(body)) + "\n";
}

std::string serializeGroup(const std::vector<MoveIntent>& group) {
    std::string body(kHeaderGroup);
    body += "\nvolume=" + group.front().volumeKey + "\nmoves=" + std::to_string(group.size()) + "\n";
    for (const MoveIntent& intent : group) {
        body += "move=";
        for (const Field& f : kFields) body += std::to_string(intent.*(f.member)) + " ";
        appendSourceRuns(body, intent);
        body += "\n";
    }
    return body + "check=" + hex(fnv1a(body)) + "\n";
}

bool parseNumber(std::string_view digits, uint64_t& value) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty();
}

Error malformed(const std::string& path, const std::string& why) {
    return makeError(ErrorKind::Corrupt, "the move journal entry " + path + " is malformed (" + why + ")");
}

// A list of "lcn:count" pairs separated by single spaces; they must add up to the move's
// count and start at sourceLcn.
Result<void> parseSources(std::string_view list, MoveIntent& intent, const std::string& path) {
    uint64_t total = 0;
    while (!list.empty()) {
        const size_t space = list.find(' ');
        std::string_view pair = list.substr(0, space);
        if (space != std::string_view::npos && space + 1 == list.size()) return malformed(path, "a source run is empty");
        list.remove_prefix(space == std::string_view::npos ? list.size() : space + 1);
        const size_t colon = pair.find(':');
        SourceRun run;
        if (colon == std::string_view::npos || !parseNumber(pair.substr(0, colon), run.lcn) ||
            !parseNumber(pair.substr(colon + 1), run.count) || run.count == 0)
            return malformed(path, "a source run is not two numbers");
        if (intent.sources.size() == kMaxJournalSourceRuns) return malformed(path, "too many source runs");
        if (run.count > intent.count - total) return malformed(path, "the source runs hold more clusters than the move");
        total += run.count;
        intent.sources.push_back(run);
    }
    if (total != intent.count) return malformed(path, "the source runs hold fewer clusters than the move");
    if (intent.sources.front().lcn != intent.sourceLcn) return malformed(path, "the first source run is not sourceLcn");
    return {};
}

// One move line of a version-3 entry: the six fields, then the source runs.
Result<MoveIntent> parseMoveLine(std::string_view line, const std::string& volumeKey, const std::string& path) {
    if (line.substr(0, 5) != "move=") return malformed(path, "expected a move line");
    line.remove_prefix(5);
    MoveIntent intent;
    intent.volumeKey = volumeKey;
    for (const Field& f : kFields) {
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) return malformed(path, "a move line is cut short");
        uint64_t value = 0;
        if (!parseNumber(line.substr(0, space), value))
            return malformed(path, "the field " + std::string(f.name) + " of a move is not a number");
        intent.*(f.member) = value;
        line.remove_prefix(space + 1);
    }
    if (intent.count == 0) return malformed(path, "a move of no clusters");
    if (line.empty()) return malformed(path, "a move lists no source runs");
    TW_TRY(parseSources(line, intent, path));
    return intent;
}

Result<std::vector<MoveIntent>> parse(std::string_view text, const std::string& volumeKey, const std::string& path) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return malformed(path, "the last line is not complete");
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    if (lines.empty() || (lines[0] != kHeader && lines[0] != kHeaderVersion1 && lines[0] != kHeaderGroup))
        return malformed(path, "unknown header");
    const bool group = lines[0] == kHeaderGroup;
    const bool withSources = lines[0] == kHeader;
    if (group ? lines.size() < 5 : lines.size() != 2 + kFields.size() + (withSources ? 1 : 0) + 1)
        return malformed(path, "wrong number of lines");

    // The check line covers every byte before it.
    std::string_view last = lines.back();
    if (last.substr(0, 6) != "check=") return malformed(path, "no check line");
    size_t covered = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) covered += lines[i].size() + 1;
    std::string_view body(lines[0].data(), covered);
    if (last.substr(6) != hex(fnv1a(body))) return malformed(path, "check value differs");

    if (lines[1].substr(0, 7) != "volume=") return malformed(path, "no volume line");
    const std::string key(lines[1].substr(7));
    if (key != volumeKey) return malformed(path, "it names another volume");

    std::vector<MoveIntent> out;
    if (group) {
        uint64_t moves = 0;
        if (lines[2].substr(0, 6) != "moves=" || !parseNumber(lines[2].substr(6), moves))
            return malformed(path, "no number of moves");
        if (moves == 0 || moves > kMaxJournalGroupMoves || moves != lines.size() - 4)
            return malformed(path, "the number of moves differs from the move lines");
        size_t runs = 0;
        for (size_t i = 3; i + 1 < lines.size(); ++i) {
            auto intent = parseMoveLine(lines[i], key, path);
            if (!intent) return intent.error();
            runs += intent->sources.size();
            if (runs > kMaxJournalGroupRuns) return malformed(path, "too many source runs");
            out.push_back(std::move(intent.value()));
        }
        return out;
    }

    MoveIntent intent;
    intent.volumeKey = key;
    for (size_t i = 0; i < kFields.size(); ++i) {
        std::string_view line = lines[2 + i];
        const Field& f = kFields[i];
        if (line.size() <= f.name.size() || line.substr(0, f.name.size()) != f.name || line[f.name.size()] != '=')
            return malformed(path, "expected the field " + std::string(f.name));
        uint64_t value = 0;
        if (!parseNumber(line.substr(f.name.size() + 1), value))
            return malformed(path, "the field " + std::string(f.name) + " is not a number");
        intent.*(f.member) = value;
    }
    if (intent.count == 0) return malformed(path, "a move of no clusters");
    if (withSources) {
        std::string_view list = lines[2 + kFields.size()];
        if (list.substr(0, 8) != "sources=") return malformed(path, "expected the field sources");
        TW_TRY(parseSources(list.substr(8), intent, path));
    }
    out.push_back(std::move(intent));
    return out;
}

Result<void> checkIntent(const MoveIntent& intent) {
    if (intent.volumeKey.empty() || intent.count == 0)
        return makeError(ErrorKind::InvalidArgument, "a move journal entry needs a volume and a cluster count");
    if (!intent.sources.empty()) {
        uint64_t total = 0;
        for (const SourceRun& r : intent.sources) total += r.count;
        if (intent.sources.size() > kMaxJournalSourceRuns || total != intent.count ||
            intent.sources.front().lcn != intent.sourceLcn)
            return makeError(ErrorKind::InvalidArgument, "a move journal entry's source runs must add up to its count");
    }
    return {};
}

}  // namespace

MoveJournal::MoveJournal(std::string folder) : m_folder(std::move(folder)) {
    if (m_folder.empty()) m_folder = platform::configFolder() + "/journal";
    while (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
}

std::string MoveJournal::pathFor(const std::string& volumeKey) const {
    // Keys are made by the drivers, but keep the name a plain file name whatever they hold.
    std::string name;
    for (unsigned char c : volumeKey) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            name += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            name += buf;
        }
    }
    return m_folder + "/" + name + ".move";
}

Result<void> MoveJournal::record(const MoveIntent& intent) {
    TW_TRY(checkIntent(intent));
    return write(intent.volumeKey, serialize(intent));
}

Result<void> MoveJournal::recordGroup(const std::vector<MoveIntent>& group) {
    if (group.empty()) return makeError(ErrorKind::InvalidArgument, "a group of no moves");
    if (group.size() == 1) return record(group.front());
    size_t runs = 0;
    for (const MoveIntent& intent : group) {
        TW_TRY(checkIntent(intent));
        if (intent.volumeKey != group.front().volumeKey)
            return makeError(ErrorKind::InvalidArgument, "the moves of a group name different volumes");
        runs += intent.sourceRuns().size();
    }
    if (group.size() > kMaxJournalGroupMoves || runs > kMaxJournalGroupRuns)
        return makeError(ErrorKind::InvalidArgument, "a group of moves larger than one journal entry holds");
    return write(group.front().volumeKey, serializeGroup(group));
}

Result<void> MoveJournal::write(const std::string& volumeKey, const std::string& text) {
    TW_TRY(makeFolders(m_folder));
    const std::string path = pathFor(volumeKey);
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return ioError("cannot create the journal entry", temp);
    auto written = writeAll(fd, text, temp);
    if (written && ::fsync(fd) != 0) written = ioError("cannot flush the journal entry", temp);
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return written.error();
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        Error e = ioError("cannot rename the journal entry to", path);
        ::unlink(temp.c_str());
        return e;
    }
    return syncFolder(m_folder);
}

Result<void> MoveJournal::clear(const std::string& volumeKey) {
    const std::string path = pathFor(volumeKey);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return {};
        return ioError("cannot remove the journal entry", path);
    }
    // The folder is flushed although an entry that outlives a power cut beside the clean
    // volume it was cleared for is cleaned as "nothing to do": the volume may not stay as we
    // left it. Another writer may mark it dirty and leave clusters in the entry's ranges
    // unlinked before the cut, and a returning entry would then let the next open act on a
    // volume that is no longer ours. Drivers clear once per clean mark (for a pass, not for
    // every group), so the flush costs little.
    return syncFolder(m_folder);
}

Result<std::vector<MoveIntent>> MoveJournal::pendingGroup(const std::string& volumeKey) const {
    const std::string path = pathFor(volumeKey);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::vector<MoveIntent>{};
        return ioError("cannot open the journal entry", path);
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error e = ioError("cannot read the journal entry", path);
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxEntryBytes) {
            ::close(fd);
            return malformed(path, "too large");
        }
    }
    ::close(fd);
    return parse(text, volumeKey, path);
}

Result<std::optional<MoveIntent>> MoveJournal::pending(const std::string& volumeKey) const {
    auto group = pendingGroup(volumeKey);
    if (!group) return group.error();
    if (group->empty()) return std::optional<MoveIntent>{};
    if (group->size() > 1)
        return malformed(pathFor(volumeKey), "it holds a group of " + std::to_string(group->size()) + " moves");
    return std::optional<MoveIntent>(std::move(group->front()));
}

}  // namespace tidewell::ondisk
