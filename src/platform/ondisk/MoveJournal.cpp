#include "platform/ondisk/MoveJournal.h"

#include "platform/folders/SpecialFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <algorithm>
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
// Version 4 is version 3 with one more line before the check line: the clusters a group
// committed before freed where the freeing is not flushed yet (it goes to disk with the
// first flush of this group), to be freed by the recovery unless a chain reaches them:
//
//   free=<lcn>:<count> <lcn>:<count> ...
//
// A volume's entries take turns in two slot files, "<key>.move.0" and "<key>.move.1", each
// entry written over the older one in place and flushed (a single flush: no temporary name,
// no rename, no flush of the folder but when a slot file is made or removed):
//
//   tidewell-move-journal-slot 1
//   sequence=<the entry's number, one more than the entry before it>
//   <the entry, as above, with its own check line>
//   slotcheck=<FNV-1a 64 of every byte above, in hex>
//
// A write cut short by a power cut leaves that slot torn and the other one whole: the whole
// one is the latest entry, because a slot is written only after the group of the entry in
// the other one is on disk, and nothing of the new entry's group is written before its
// entry is flushed. The reader takes the whole slot with the highest sequence number. When
// no slot is whole (a torn, edited or foreign file), the entry reads as an error: the
// drivers then refuse rather than repair from a record they cannot trust. An entry an
// older build left under "<key>.move" is read when there are no slots, and removed with
// them.

namespace tidewell::ondisk {

namespace {

constexpr std::string_view kHeader = "tidewell-move-journal 2";
constexpr std::string_view kHeaderVersion1 = "tidewell-move-journal 1";
constexpr std::string_view kHeaderGroup = "tidewell-move-journal 3";
constexpr std::string_view kHeaderGroupToFree = "tidewell-move-journal 4";
constexpr std::string_view kHeaderSlot = "tidewell-move-journal-slot 1";
constexpr std::string_view kSequence = "sequence=";
constexpr std::string_view kSlotCheck = "slotcheck=";
// Far more than the longest entry needs (a move line of six 20-digit numbers per move, a
// pair of two for every source run); bounds the read.
constexpr size_t kMaxEntryBytes = 1024 + kMaxJournalGroupMoves * 160 + 2 * kMaxJournalGroupRuns * 48;
constexpr size_t kSlots = 2;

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

// The text over the start of the file.
Result<void> writeAllAt(int fd, std::string_view text, const std::string& path) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ioError("cannot write the journal entry", path);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

// Runs as "lcn:count" words separated by spaces.
void appendRuns(std::string& body, const std::vector<SourceRun>& runs) {
    bool first = true;
    for (const SourceRun& r : runs) {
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
    appendRuns(body, intent.sourceRuns());
    body += "\n";
    return body + "check=" + hex(fnv1a(body)) + "\n";
}

std::string serializeGroup(const std::vector<MoveIntent>& group, const std::vector<SourceRun>& toFree) {
    std::string body(toFree.empty() ? kHeaderGroup : kHeaderGroupToFree);
    body += "\nvolume=" + group.front().volumeKey + "\nmoves=" + std::to_string(group.size()) + "\n";
    for (const MoveIntent& intent : group) {
        body += "move=";
        for (const Field& f : kFields) body += std::to_string(intent.*(f.member)) + " ";
        appendRuns(body, intent.sourceRuns());
        body += "\n";
    }
    if (!toFree.empty()) {
        body += "free=";
        appendRuns(body, toFree);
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

// "lcn:count" pairs separated by single spaces, none of no clusters, at most `most` of them;
// `what` names one pair and `many` too many of them in the messages.
Result<std::vector<SourceRun>> parseRuns(std::string_view list, size_t most, const std::string& what, const char* many,
                                         const std::string& path) {
    std::vector<SourceRun> runs;
    while (!list.empty()) {
        const size_t space = list.find(' ');
        std::string_view pair = list.substr(0, space);
        if (space != std::string_view::npos && space + 1 == list.size()) return malformed(path, what + " is empty");
        list.remove_prefix(space == std::string_view::npos ? list.size() : space + 1);
        const size_t colon = pair.find(':');
        SourceRun run;
        if (colon == std::string_view::npos || !parseNumber(pair.substr(0, colon), run.lcn) ||
            !parseNumber(pair.substr(colon + 1), run.count) || run.count == 0)
            return malformed(path, what + " is not two numbers");
        if (runs.size() == most) return malformed(path, many);
        runs.push_back(run);
    }
    return runs;
}

// A move's source runs; they must add up to the move's count and start at sourceLcn.
Result<void> parseSources(std::string_view list, MoveIntent& intent, const std::string& path) {
    auto runs = parseRuns(list, kMaxJournalSourceRuns, "a source run", "too many source runs", path);
    if (!runs) return runs.error();
    uint64_t total = 0;
    for (const SourceRun& run : *runs) {
        if (run.count > intent.count - total) return malformed(path, "the source runs hold more clusters than the move");
        total += run.count;
    }
    if (total != intent.count) return malformed(path, "the source runs hold fewer clusters than the move");
    if (runs->front().lcn != intent.sourceLcn) return malformed(path, "the first source run is not sourceLcn");
    intent.sources = std::move(runs.value());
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

// The "free=" list of a version-4 entry.
Result<std::vector<SourceRun>> parseToFree(std::string_view list, const std::string& path) {
    if (list.empty()) return malformed(path, "no clusters to free");
    return parseRuns(list, kMaxJournalGroupRuns, "a run to free", "too many runs to free", path);
}

Result<JournalEntry> parse(std::string_view text, const std::string& volumeKey, const std::string& path) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return malformed(path, "the last line is not complete");
        lines.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    if (lines.empty() || (lines[0] != kHeader && lines[0] != kHeaderVersion1 && lines[0] != kHeaderGroup &&
                          lines[0] != kHeaderGroupToFree))
        return malformed(path, "unknown header");
    const bool withToFree = lines[0] == kHeaderGroupToFree;
    const bool group = lines[0] == kHeaderGroup || withToFree;
    const bool withSources = lines[0] == kHeader;
    if (group ? lines.size() < 5u + withToFree : lines.size() != 2 + kFields.size() + (withSources ? 1 : 0) + 1)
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

    JournalEntry out;
    if (group) {
        uint64_t moves = 0;
        if (lines[2].substr(0, 6) != "moves=" || !parseNumber(lines[2].substr(6), moves))
            return malformed(path, "no number of moves");
        if (moves == 0 || moves > kMaxJournalGroupMoves || moves != lines.size() - 4 - withToFree)
            return malformed(path, "the number of moves differs from the move lines");
        size_t runs = 0;
        for (size_t i = 3; i + 1 + withToFree < lines.size(); ++i) {
            auto intent = parseMoveLine(lines[i], key, path);
            if (!intent) return intent.error();
            runs += intent->sources.size();
            if (runs > kMaxJournalGroupRuns) return malformed(path, "too many source runs");
            out.moves.push_back(std::move(intent.value()));
        }
        if (withToFree) {
            const std::string_view list = lines[lines.size() - 2];
            if (list.substr(0, 5) != "free=") return malformed(path, "expected the clusters to free");
            auto toFree = parseToFree(list.substr(5), path);
            if (!toFree) return toFree.error();
            out.toFree = std::move(toFree.value());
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
    out.moves.push_back(std::move(intent));
    return out;
}

std::string slotText(uint64_t sequence, const std::string& entry) {
    std::string body(kHeaderSlot);
    body += "\n";
    body += kSequence;
    body += std::to_string(sequence) + "\n" + entry;
    return body + std::string(kSlotCheck) + hex(fnv1a(body)) + "\n";
}

// A whole slot: its sequence number and the entry it holds.
struct Slot {
    uint64_t sequence = 0;
    std::string_view entry;
};

Result<Slot> parseSlot(std::string_view text, const std::string& path) {
    const size_t header = kHeaderSlot.size() + 1;
    if (text.substr(0, header) != std::string(kHeaderSlot) + "\n") return malformed(path, "unknown header");
    if (text.empty() || text.back() != '\n') return malformed(path, "the last line is not complete");
    const size_t lastLine = text.rfind('\n', text.size() - 2);
    if (lastLine == std::string_view::npos || lastLine < header) return malformed(path, "no check line");
    const std::string_view check = text.substr(lastLine + 1, text.size() - lastLine - 2);
    const std::string_view body = text.substr(0, lastLine + 1);
    if (check.substr(0, kSlotCheck.size()) != kSlotCheck) return malformed(path, "no check line");
    if (check.substr(kSlotCheck.size()) != hex(fnv1a(body))) return malformed(path, "check value differs");
    std::string_view rest = body.substr(header);
    const size_t nl = rest.find('\n');
    Slot slot;
    if (rest.substr(0, kSequence.size()) != kSequence || nl == std::string_view::npos ||
        !parseNumber(rest.substr(kSequence.size(), nl - kSequence.size()), slot.sequence) || slot.sequence == 0)
        return malformed(path, "no sequence number");
    slot.entry = rest.substr(nl + 1);
    return slot;
}

// The whole file, or nothing when there is none (`present` tells which).
Result<std::string> readEntryFile(const std::string& path, bool& present) {
    present = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return ioError("cannot open the journal entry", path);
    }
    present = true;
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
        if (text.size() > kMaxEntryBytes + 256) {
            ::close(fd);
            return malformed(path, "too large");
        }
    }
    ::close(fd);
    return text;
}

// A new file at `path` holding `text`: written to a temporary name beside it, flushed and
// renamed into place (the caller flushes the folder).
Result<void> writeNew(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ioError("cannot create the journal entry", temp);
    auto written = writeAllAt(fd, text, temp);
    if (written && ::fdatasync(fd) != 0) written = ioError("cannot flush the journal entry", temp);
    ::close(fd);
    if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = ioError("cannot rename the journal entry to", path);
    if (!written) ::unlink(temp.c_str());
    return written;
}

// True for the files of the entry named `base` ("<key>.move"): the older builds' entry, the
// slots, the temporary files a stop may have left of either, and the lock of the claim.
bool isFileOfEntry(std::string_view name, std::string_view base) {
    if (name.substr(0, base.size()) != base) return false;
    name.remove_prefix(base.size());
    if (name.substr(0, 2) == ".0" || name.substr(0, 2) == ".1") name.remove_prefix(2);
    if (name.empty() || name == ".lock") return true;
    if (name.substr(0, 4) != ".tmp" || name.size() == 4) return false;
    return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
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

MoveJournal::~MoveJournal() {
    // A claim that ends with no entry in place takes its lock file with it.
    for (const auto& [key, fd] : m_claims) {
        bool entry = false;
        for (const std::string& name : {pathFor(key), slotPath(key, 0), slotPath(key, 1)})
            entry = entry || ::access(name.c_str(), F_OK) == 0 || errno != ENOENT;
        if (!entry) ::unlink((pathFor(key) + ".lock").c_str());
        ::close(fd);
    }
}

MoveJournal::MoveJournal(MoveJournal&& other) noexcept
    : m_folder(std::move(other.m_folder)), m_written(std::move(other.m_written)), m_claims(std::move(other.m_claims)) {
    other.m_claims.clear();
}

Result<void> MoveJournal::claim(const std::string& volumeKey) {
    if (m_claims.count(volumeKey)) return {};
    TW_TRY(makeFolders(m_folder));
    // A lock on "<key>.move.lock", held open. The file is removed with the entry, so a lock
    // taken on a file that clear() removed meanwhile is let go and taken again on the new one.
    const std::string path = pathFor(volumeKey) + ".lock";
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return ioError("cannot open the journal's lock", path);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            ::close(fd);
            if (why == EWOULDBLOCK)
                return makeError(ErrorKind::Refused,
                                 "another open volume with the same serial number and size (a copy of this one?) is "
                                 "being written and keeps the move journal entry they share; defragment one at a time");
            errno = why;
            return ioError("cannot lock the journal's lock", path);
        }
        struct stat held;  // filled by fstat and stat, read only when both succeed
        struct stat named;
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            m_claims.emplace(volumeKey, fd);
            return {};
        }
        ::close(fd);
    }
    return makeError(ErrorKind::Io, "cannot lock the journal's lock " + path + ": it keeps being replaced");
}

void MoveJournal::release(const std::string& volumeKey) {
    if (auto held = m_claims.find(volumeKey); held != m_claims.end()) {
        ::close(held->second);
        m_claims.erase(held);
    }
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

std::string MoveJournal::slotPath(const std::string& volumeKey, size_t slot) const {
    return pathFor(volumeKey) + "." + std::to_string(slot);
}

Result<MoveJournal::Slots> MoveJournal::readSlots(const std::string& volumeKey) const {
    Slots found;
    for (size_t i = 0; i < kSlots; ++i) {
        const std::string path = slotPath(volumeKey, i);
        bool present = false;
        auto text = readEntryFile(path, present);
        if (!text) return text.error();
        if (!present) continue;
        found.present = true;
        auto slot = parseSlot(*text, path);
        auto entry = slot ? parse(slot->entry, volumeKey, path) : Result<JournalEntry>(slot.error());
        if (!entry) {
            if (!found.fault) found.fault = entry.error();
            continue;
        }
        if (slot->sequence == found.sequence) return malformed(path, "both slots hold the same sequence number");
        if (slot->sequence > found.sequence) {
            found.sequence = slot->sequence;
            found.slot = i;
            found.entry = std::move(entry.value());
        }
    }
    return found;
}

Result<void> MoveJournal::record(const MoveIntent& intent) {
    TW_TRY(checkIntent(intent));
    return write(intent.volumeKey, serialize(intent));
}

Result<void> MoveJournal::recordGroup(const std::vector<MoveIntent>& group, const std::vector<SourceRun>& toFree) {
    if (group.empty()) return makeError(ErrorKind::InvalidArgument, "a group of no moves");
    if (group.size() == 1 && toFree.empty()) return record(group.front());
    if (toFree.size() > kMaxJournalGroupRuns ||
        std::any_of(toFree.begin(), toFree.end(), [](const SourceRun& r) { return r.count == 0; }))
        return makeError(ErrorKind::InvalidArgument, "the clusters to free do not fit one journal entry");
    size_t runs = 0;
    for (const MoveIntent& intent : group) {
        TW_TRY(checkIntent(intent));
        if (intent.volumeKey != group.front().volumeKey)
            return makeError(ErrorKind::InvalidArgument, "the moves of a group name different volumes");
        runs += intent.sourceRuns().size();
    }
    if (group.size() > kMaxJournalGroupMoves || runs > kMaxJournalGroupRuns)
        return makeError(ErrorKind::InvalidArgument, "a group of moves larger than one journal entry holds");
    return write(group.front().volumeKey, serializeGroup(group, toFree));
}

Result<void> MoveJournal::write(const std::string& volumeKey, const std::string& text) {
    TW_TRY(claim(volumeKey));
    // The entry goes over the older slot (the first of a volume into slot 0, over a torn one
    // if that is what is there). What the slots hold is read once; from then on this
    // journal's own writes keep it.
    bool changedFolder = false;
    auto known = m_written.find(volumeKey);
    if (known == m_written.end()) {
        auto slots = readSlots(volumeKey);
        if (!slots) return slots.error();
        Written w;
        w.sequence = slots->sequence;
        w.slot = slots->sequence ? slots->slot : kSlots - 1;
        // An entry an older build left is replaced by this one: it goes first.
        const std::string legacy = pathFor(volumeKey);
        if (::unlink(legacy.c_str()) == 0)
            changedFolder = true;
        else if (errno != ENOENT)
            return ioError("cannot remove the journal entry", legacy);
        known = m_written.emplace(volumeKey, w).first;
    }
    Written next;
    next.sequence = known->second.sequence + 1;
    next.slot = (known->second.slot + 1) % kSlots;

    const std::string path = slotPath(volumeKey, next.slot);
    const std::string whole = slotText(next.sequence, text);
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno != ENOENT) return ioError("cannot open the journal entry", path);
    if (fd < 0) {
        // A slot file is made whole under a temporary name and renamed into place, so that
        // a slot that is there is never one cut short without a whole one beside it.
        TW_TRY(writeNew(path, whole));
        known->second = next;
        return syncFolder(m_folder);
    }
    auto written = writeAllAt(fd, whole, path);
    if (written && ::ftruncate(fd, static_cast<off_t>(whole.size())) != 0)
        written = ioError("cannot write the journal entry", path);
    if (written && ::fdatasync(fd) != 0) written = ioError("cannot flush the journal entry", path);
    ::close(fd);
    if (!written) {
        // What the slot holds now is unknown: it is read again before the next entry.
        m_written.erase(known);
        return written.error();
    }
    known->second = next;
    // An older build's entry just removed is gone once the folder is flushed.
    if (changedFolder) return syncFolder(m_folder);
    return {};
}

Result<void> MoveJournal::clear(const std::string& volumeKey) {
    // Another volume's entry under the same key is not this one's to remove.
    TW_TRY(claim(volumeKey));
    m_written.erase(volumeKey);
    const std::string path = pathFor(volumeKey);
    const std::string base = path.substr(m_folder.size() + 1);
    DIR* folder = ::opendir(m_folder.c_str());
    if (!folder) {
        Error e = ioError("cannot open the journal folder", m_folder);
        release(volumeKey);
        return e;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(folder))
        if (isFileOfEntry(e->d_name, base)) names.emplace_back(e->d_name);
    ::closedir(folder);
    for (const std::string& name : names) {
        const std::string file = m_folder + "/" + name;
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return ioError("cannot remove the journal entry", file);
    }
    // The lock file went with the rest: the claim ends here.
    release(volumeKey);
    if (names.empty()) return {};
    // The folder is flushed although an entry that outlives a power cut beside the clean
    // volume it was cleared for is cleaned as "nothing to do": the volume may not stay as we
    // left it. Another writer may mark it dirty and leave clusters in the entry's ranges
    // unlinked before the cut, and a returning entry would then let the next open act on a
    // volume that is no longer ours. Drivers clear once per clean mark (for a pass, not for
    // every group), so the flush costs little.
    return syncFolder(m_folder);
}

Result<JournalEntry> MoveJournal::pendingEntry(const std::string& volumeKey) const {
    auto slots = readSlots(volumeKey);
    if (!slots) return slots.error();
    const std::string legacy = pathFor(volumeKey);
    bool present = false;
    auto text = readEntryFile(legacy, present);
    if (!text) return text.error();
    if (present && slots->present) return malformed(legacy, "it lies beside the slots of a newer entry");
    if (present) return parse(*text, volumeKey, legacy);
    if (slots->sequence) return std::move(slots->entry);
    if (slots->fault) return *slots->fault;
    return JournalEntry{};
}

Result<std::vector<MoveIntent>> MoveJournal::pendingGroup(const std::string& volumeKey) const {
    auto entry = pendingEntry(volumeKey);
    if (!entry) return entry.error();
    if (!entry->toFree.empty()) return malformed(pathFor(volumeKey), "it lists clusters to free");
    return std::move(entry->moves);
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
