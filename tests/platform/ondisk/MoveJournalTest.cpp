// The move journal: an entry survives as written, goes away when cleared, a write cut short
// leaves the entry before it, and anything that is not exactly an entry we wrote reads as
// an error rather than as a move to repair.

#include "DriverTestSupport.h"
#include "Fat32Fixture.h"
#include "platform/ondisk/MoveJournal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tidewell::ondisk;
using namespace tidewell::testing;

namespace {

// The node number needs 33 bits, so a round trip through a 32-bit field would show. The sources
// list stays empty: the move is described by sourceLcn and count alone.
MoveIntent sampleIntent(const std::string& key) {
    MoveIntent m;
    m.volumeKey = key;
    m.node = 0x123456789ull;
    m.startVcn = 7;
    m.targetLcn = 40000;
    m.count = 12;
    m.sourceLcn = 1234;
    m.flags = 1;
    return m;
}

// Binary mode keeps the bytes exactly as stored, which matters because the check line covers them.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The file name an older build kept the entry of a key under (a key made only of letters,
// digits and '-'), and the names of the two slots entries take turns in now.
std::string onlyEntryName(const std::string& key) { return key + ".move"; }
std::string slotName(const std::string& key, int slot) { return key + ".move." + std::to_string(slot); }

// The one entry file in the folder, the lock of a journal's claim left aside.
std::string onlyEntry(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() != ".lock") names.push_back(e.path().string());
    EXPECT_EQ(names.size(), 1u) << "one file per volume, no temporary left behind";
    return names.empty() ? std::string() : names.front();
}

TEST(MoveJournal, RecordsReadsBackAndClearsPerVolume) {
    TempDir dir;
    const std::string folder = dir.file("deep/journal");  // created on first record
    MoveJournal journal(folder);
    const std::string key = "FAT32-1A2B3C4D-67108864";

    // Two layers of answer: the result says whether reading worked, the optional inside whether
    // there is an entry. A folder that does not exist yet counts as no entry, not as an error.
    auto none = journal.pending(key);
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_FALSE(none->has_value());

    ASSERT_TRUE(journal.record(sampleIntent(key)).ok());
    ASSERT_TRUE(journal.record(sampleIntent("NTFS/odd key:9")).ok());  // a key that is no file name
    MoveIntent second = sampleIntent(key);
    second.targetLcn = 99;
    ASSERT_TRUE(journal.record(second).ok());  // replaces the first entry of the volume

    // A second journal object on the same folder proves that the values come from disk and not
    // from the memory of the first.
    auto back = MoveJournal(folder).pending(key);
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_TRUE(back->has_value());
    const MoveIntent& m = **back;
    EXPECT_EQ(m.volumeKey, key);
    EXPECT_EQ(m.node, 0x123456789ull);
    EXPECT_EQ(m.startVcn, 7u);
    EXPECT_EQ(m.targetLcn, 99u);
    EXPECT_EQ(m.count, 12u);
    EXPECT_EQ(m.sourceLcn, 1234u);
    EXPECT_EQ(m.flags, 1u);

    ASSERT_TRUE(journal.clear(key).ok());
    EXPECT_FALSE(journal.pending(key)->has_value());
    EXPECT_TRUE(journal.clear(key).ok()) << "clearing twice is not an error";
    auto other = journal.pending("NTFS/odd key:9");
    ASSERT_TRUE(other.ok() && other->has_value()) << "another volume's entry is kept";
    EXPECT_EQ((*other)->volumeKey, "NTFS/odd key:9");
}

TEST(MoveJournal, DefaultFolderIsUnderTheConfigurationFolder) {
    // The value is copied into a string because the setenv call below may invalidate the pointer
    // getenv returned.
    const std::string before = std::getenv("APPDATA") ? std::getenv("APPDATA") : "";
    TempDir dir;
    ::setenv("APPDATA", dir.path().c_str(), 1);
    // The folder is settled in the constructor: APPDATA is put back before folder() is asked, and
    // the answer still lies under the temporary folder.
    MoveJournal journal;
    ::setenv("APPDATA", before.c_str(), 1);
    EXPECT_EQ(journal.folder(), dir.path() + "/Norvane/Norvane Tidewell/journal");
}

TEST(MoveJournal, MalformedEntriesAreErrorsNeverMoves) {
    const std::string key = "FAT32-00000001-1048576";
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"empty", [](const std::string&) { return std::string(); }},
        {"torn in the middle", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
        {"last newline missing", [](const std::string& t) { return t.substr(0, t.size() - 1); }},
        {"a digit changed",
         [](const std::string& t) {
             std::string s = t;
             s[s.find("targetLcn=") + 10] = '5';
             return s;
         }},
        {"unknown header", [](const std::string& t) { return "x" + t; }},
        {"extra line", [](const std::string& t) { return t + "more=1\n"; }},
        {"huge", [](const std::string& t) { return t + std::string(10000, 'a') + "\n"; }},
        {"binary junk", [](const std::string&) { return std::string("\0\1\2\n\xff\n", 6); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MoveJournal journal(dir.path());
        ASSERT_TRUE(journal.record(sampleIntent(key)).ok());
        const std::string path = onlyEntry(dir.path());
        writeText(path, c.damage(readText(path)));
        auto read = journal.pending(key);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().kind, ErrorKind::Corrupt);
        EXPECT_NE(read.error().message.find("malformed"), std::string::npos) << read.error().message;
    }

    // An entry copied under another volume's name is not that volume's entry.
    TempDir dir;
    MoveJournal journal(dir.path());
    ASSERT_TRUE(journal.record(sampleIntent(key)).ok());
    const std::string original = onlyEntry(dir.path());
    const std::string otherKey = "FAT32-00000002-1048576";
    ASSERT_TRUE(journal.record(sampleIntent(otherKey)).ok());
    std::filesystem::remove(original);
    std::filesystem::rename(onlyEntry(dir.path()), original);
    EXPECT_FALSE(journal.pending(key).ok());
}

// A check line as the journal writes it: FNV-1a 64 of every byte before it, in hex.
std::string sealed(const std::string& body) {
    // Lets a test write an entry by hand with a matching check line, so that a refusal is due to
    // the content and not to the checksum.
    uint64_t hash = 0xcbf29ce484222325ull;
    // unsigned char keeps bytes above 0x7f from being sign-extended before the xor.
    for (unsigned char c : body) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // Sixteen hex digits for 64 bits plus the terminating zero; %llx writes no leading zeros.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(hash));
    return body + "check=" + buf + "\n";
}

TEST(MoveJournal, GroupEntriesListEverySourceRunAndVersionOneEntriesStillRead) {
    const std::string key = "NTFS-00000000CAFE0001-4194304";
    TempDir dir;
    MoveJournal journal(dir.path());
    MoveIntent group = sampleIntent(key);
    group.count = 4 + 1 + 7;
    group.sources = {{1234, 4}, {90, 1}, {77777, 7}};
    ASSERT_TRUE(journal.record(group).ok());
    auto back = journal.pending(key);
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ((*back)->sources, group.sources);
    EXPECT_EQ((*back)->sourceRuns(), group.sources);
    EXPECT_EQ((*back)->count, 12u);

    // An entry an older build left: one source run, from sourceLcn.
    ASSERT_TRUE(journal.clear(key).ok());
    writeText(dir.file(onlyEntryName(key)), sealed("tidewell-move-journal 1\nvolume=" + key +
                                            "\nnode=5\nstartVcn=0\ntargetLcn=300\ncount=9\nsourceLcn=40\nflags=1\n"));
    auto old = journal.pending(key);
    ASSERT_TRUE(old.ok()) << old.error().message;
    ASSERT_TRUE(old->has_value());
    EXPECT_EQ((*old)->sourceRuns(), (std::vector<SourceRun>{{40, 9}}));
    EXPECT_EQ((*old)->targetLcn, 300u);
    ASSERT_TRUE(journal.clear(key).ok());
    EXPECT_FALSE(journal.pending(key)->has_value());

    // Source runs that do not describe the move are refused when written and when read.
    MoveIntent wrong = group;
    wrong.sources.back().count = 6;
    EXPECT_FALSE(journal.record(wrong).ok());
    const std::string head = "tidewell-move-journal 2\nvolume=" + key +
                             "\nnode=5\nstartVcn=0\ntargetLcn=300\ncount=9\nsourceLcn=40\nflags=1\nsources=";
    for (const char* list : {"40:4 60:4", "40:4 60:6", "40:9 ", "40:x", "41:9", "", "40:0 50:9", "40:4;60:5"}) {
        SCOPED_TRACE(list);
        writeText(dir.file(onlyEntryName(key)), sealed(head + list + "\n"));
        auto read = journal.pending(key);
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().message.find("malformed"), std::string::npos) << read.error().message;
    }
}

// An entry of several files' moves committed together: every move with its source runs
// comes back in order; one-move readers refuse it; a group that does not add up, or whose
// move lines do not match their count, reads as malformed.
TEST(MoveJournal, GroupOfSeveralFilesRoundTripsAndMalformedGroupsAreErrors) {
    const std::string key = "FAT32-1A2B3C4D-67108864";
    TempDir dir;
    MoveJournal journal(dir.path());
    std::vector<MoveIntent> group(3, sampleIntent(key));
    group[0].sources = {{1234, 4}, {90, 1}, {77777, 7}};
    group[1].node = 9;
    group[1].startVcn = 0;
    group[1].targetLcn = 50000;
    group[1].count = 2;
    group[1].sourceLcn = 300;
    group[1].flags = 0;
    group[2].node = 10;
    group[2].targetLcn = 60000;
    ASSERT_TRUE(journal.recordGroup(group).ok());
    auto back = journal.pendingGroup(key);
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_EQ(back->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*back)[i].node, group[i].node);
        EXPECT_EQ((*back)[i].startVcn, group[i].startVcn);
        EXPECT_EQ((*back)[i].targetLcn, group[i].targetLcn);
        EXPECT_EQ((*back)[i].count, group[i].count);
        EXPECT_EQ((*back)[i].flags, group[i].flags);
        EXPECT_EQ((*back)[i].sourceRuns(), group[i].sourceRuns());
        EXPECT_EQ((*back)[i].volumeKey, key);
    }
    auto single = journal.pending(key);
    ASSERT_FALSE(single.ok());
    EXPECT_NE(single.error().message.find("group"), std::string::npos) << single.error().message;
    // A group of one is written as a one-move entry that every reader takes.
    ASSERT_TRUE(journal.recordGroup({group[1]}).ok());
    EXPECT_NE(readText(dir.file(slotName(key, 1))).find("\ntidewell-move-journal 2\n"), std::string::npos);
    ASSERT_TRUE(journal.pending(key).ok());
    EXPECT_EQ(journal.pendingGroup(key)->size(), 1u);

    std::vector<MoveIntent> wrong = group;
    wrong[2].sources = {{1234, 5}};
    EXPECT_FALSE(journal.recordGroup(wrong).ok());
    wrong = group;
    wrong[1].volumeKey = "FAT32-1A2B3C4D-1";
    EXPECT_FALSE(journal.recordGroup(wrong).ok());
    EXPECT_FALSE(journal.recordGroup({}).ok());

    // Entries an older build left, read as that build wrote them.
    ASSERT_TRUE(journal.clear(key).ok());
    const std::string head = "tidewell-move-journal 3\nvolume=" + key + "\n";
    const std::string a = "move=5 0 300 9 40 0 40:4 60:5\n", b = "move=6 2 400 1 41 0 41:1\n";
    for (const std::string& body : std::vector<std::string>{"moves=2\n" + a, "moves=1\n" + a + b, "moves=0\n", "moves=x\n" + a,
                                    "moves=1\nmove=5 0 300 9 40 0 40:4 60:4\n", "moves=1\nmove=5 0 300 9 40 0\n",
                                    "moves=1\nmove=5 0 300 9 40\n", "moves=1\nmove=5 0 300 0 40 0 40:1\n",
                                    "moves=1\nmove=5 0 300 9 41 0 40:9\n", "moves=1\n" + b + "move=\n"}) {
        SCOPED_TRACE(body);
        writeText(dir.file(onlyEntryName(key)), sealed(head + body));
        auto read = journal.pendingGroup(key);
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().message.find("malformed"), std::string::npos) << read.error().message;
    }
    writeText(dir.file(onlyEntryName(key)), sealed(head + "moves=2\n" + a + b));
    auto two = journal.pendingGroup(key);
    ASSERT_TRUE(two.ok()) << two.error().message;
    EXPECT_EQ(two->size(), 2u);
}

// Entries take turns in two slots, each written over in place with one flush. A write cut
// short (or a slot damaged any other way) leaves the entry in the other slot, which is the
// one before it; with no whole slot the entry reads as an error. A new journal on the same
// folder (the next open after a stop) goes on from the newest entry.
TEST(MoveJournal, AnEntryCutShortLeavesTheEntryBeforeIt) {
    const std::string key = "FAT32-1A2B3C4D-67108864";
    auto entry = [&](uint64_t target) {
        MoveIntent m = sampleIntent(key);
        m.targetLcn = target;
        return m;
    };
    auto target = [&](const MoveJournal& j) {
        auto read = j.pending(key);
        EXPECT_TRUE(read.ok()) << read.error().message;
        return read.ok() && read->has_value() ? (*read)->targetLcn : 0;
    };
    const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> damage = {
        {"empty", [](const std::string&) { return std::string(); }},
        {"cut in the middle", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
        {"the older entry's tail after it", [](const std::string& t) { return t + "move=5 0 300 9 40 0 40:9\n"; }},
        {"a digit changed",
         [](const std::string& t) {
             std::string s = t;
             s[s.find("targetLcn=") + 10] ^= 1;
             return s;
         }},
        {"the sequence number changed",
         [](const std::string& t) {
             std::string s = t;
             s[s.find("sequence=") + 9] = '9';
             return s;
         }},
    };
    for (const auto& [what, change] : damage) {
        SCOPED_TRACE(what);
        TempDir dir;
        {
            MoveJournal journal(dir.path());
            ASSERT_TRUE(journal.record(entry(100)).ok());
            ASSERT_TRUE(journal.record(entry(200)).ok());
            ASSERT_TRUE(journal.record(entry(300)).ok());  // over the first, in slot 0
            EXPECT_EQ(target(journal), 300u);
        }
        const std::string newest = dir.file(slotName(key, 0));
        const std::string whole = readText(newest);
        writeText(newest, change(whole));
        MoveJournal reopened(dir.path());
        EXPECT_EQ(target(reopened), 200u);
        // The next entry goes over the damaged slot and is the newest.
        ASSERT_TRUE(reopened.record(entry(400)).ok());
        EXPECT_EQ(target(MoveJournal(dir.path())), 400u);
        EXPECT_NE(readText(newest).find("sequence=3\n"), std::string::npos);
        // Both slots damaged: no entry can be trusted.
        writeText(newest, change(readText(newest)));
        writeText(dir.file(slotName(key, 1)), "x" + readText(dir.file(slotName(key, 1))));
        auto none = MoveJournal(dir.path()).pending(key);
        ASSERT_FALSE(none.ok());
        EXPECT_NE(none.error().message.find("malformed"), std::string::npos) << none.error().message;
        // Cleared, the folder is empty and a new entry starts over.
        ASSERT_TRUE(reopened.clear(key).ok());
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        ASSERT_TRUE(reopened.record(entry(500)).ok());
        EXPECT_EQ(target(MoveJournal(dir.path())), 500u);
    }

    // An older build's entry is read while it is alone, beside slots it is an error, and
    // the next entry written replaces it.
    TempDir dir;
    {
        MoveJournal journal(dir.path());
        ASSERT_TRUE(journal.record(entry(100)).ok());
    }
    const std::string slot = readText(onlyEntry(dir.path()));
    const std::string legacy = slot.substr(slot.find('\n', slot.find("sequence=")) + 1,
                                           slot.find("slotcheck=") - slot.find('\n', slot.find("sequence=")) - 1);
    writeText(dir.file(onlyEntryName(key)), legacy);
    EXPECT_FALSE(MoveJournal(dir.path()).pending(key).ok());
    std::filesystem::remove(dir.file(slotName(key, 0)));
    EXPECT_EQ(target(MoveJournal(dir.path())), 100u);
    MoveJournal upgraded(dir.path());
    ASSERT_TRUE(upgraded.record(entry(600)).ok());
    EXPECT_FALSE(std::filesystem::exists(dir.file(onlyEntryName(key))));
    EXPECT_EQ(target(MoveJournal(dir.path())), 600u);
}

// An entry may also list clusters the group before it freed without a flush: they come back
// with its moves, even beside a single move; readers that know nothing of them refuse the
// entry, and a list that is not runs of clusters reads as malformed.
TEST(MoveJournal, ClustersToFreeComeBackWithTheMoves) {
    const std::string key = "FAT32-1A2B3C4D-67108864";
    TempDir dir;
    MoveJournal journal(dir.path());
    const std::vector<SourceRun> toFree{{500, 3}, {9000, 1}};
    ASSERT_TRUE(journal.recordGroup({sampleIntent(key)}, toFree).ok());
    auto back = journal.pendingEntry(key);
    ASSERT_TRUE(back.ok()) << back.error().message;
    ASSERT_EQ(back->moves.size(), 1u);
    EXPECT_EQ(back->moves[0].targetLcn, 40000u);
    EXPECT_EQ(back->toFree, toFree);
    EXPECT_FALSE(journal.pendingGroup(key).ok());
    EXPECT_FALSE(journal.pending(key).ok());
    EXPECT_FALSE(journal.recordGroup({sampleIntent(key)}, {{7, 0}}).ok());

    ASSERT_TRUE(journal.clear(key).ok());
    const std::string head = "tidewell-move-journal 4\nvolume=" + key + "\nmoves=1\nmove=5 0 300 9 40 0 40:9\n";
    for (const char* list : {"free=", "free=7", "free=7:0", "free=7:1 ", "free=x:1", "nothing=7:1"}) {
        SCOPED_TRACE(list);
        writeText(dir.file(onlyEntryName(key)), sealed(head + list + "\n"));
        auto read = journal.pendingEntry(key);
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().message.find("malformed"), std::string::npos) << read.error().message;
    }
    writeText(dir.file(onlyEntryName(key)), sealed(head + "free=7:1 20:4\n"));
    auto read = journal.pendingEntry(key);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->toFree, (std::vector<SourceRun>{{7, 1}, {20, 4}}));
}

// Two open volumes with the same key (a copy of a volume and the volume itself) never share
// an entry: while one journal holds the claim on a key, another, in this process or in a
// child, is refused writing, clearing and claiming it; the claim ends when the entry is
// cleared or its journal goes, and the lock file goes with a claim that leaves no entry.
TEST(MoveJournal, OneJournalAtATimeHoldsAVolumesEntry) {
    const std::string key = "FAT32-1A2B3C4D-67108864";
    TempDir dir;
    auto refused = [](const Result<void>& r) {
        return !r.ok() && r.error().kind == ErrorKind::Refused &&
               r.error().message.find("same serial number") != std::string::npos;
    };
    {
        MoveJournal first(dir.path());
        ASSERT_TRUE(first.record(sampleIntent(key)).ok());
        MoveJournal second(dir.path());
        EXPECT_TRUE(refused(second.claim(key)));
        EXPECT_TRUE(refused(second.record(sampleIntent(key))));
        EXPECT_TRUE(refused(second.clear(key)));
        EXPECT_TRUE(second.record(sampleIntent("FAT32-1A2B3C4D-1")).ok()) << "another key is another entry";
        EXPECT_EQ(exitStatusOfChild([&] { ::_exit(refused(MoveJournal(dir.path()).claim(key)) ? 0 : 1); }), 0);
        EXPECT_EQ(MoveJournal(dir.path()).pending(key)->value().targetLcn, 40000u) << "reading needs no claim";
        ASSERT_TRUE(first.clear(key).ok());
        ASSERT_TRUE(second.record(sampleIntent(key)).ok());
        EXPECT_TRUE(refused(first.claim(key)));
    }
    // Both journals gone: the entry stays for the next open, which claims it at once.
    EXPECT_TRUE(MoveJournal(dir.path()).pending(key)->has_value());
    MoveJournal next(dir.path());
    ASSERT_TRUE(next.claim(key).ok());
    ASSERT_TRUE(next.clear(key).ok());
    ASSERT_TRUE(MoveJournal(dir.path()).clear("FAT32-1A2B3C4D-1").ok());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // A claim that writes nothing leaves nothing.
    { ASSERT_TRUE(MoveJournal(dir.path()).claim(key).ok()); }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Without a key there is no volume to file the entry under, and a count of zero describes no move;
// both are refused on writing.
TEST(MoveJournal, RefusesEntriesWithoutVolumeOrClusters) {
    TempDir dir;
    MoveJournal journal(dir.path());
    EXPECT_FALSE(journal.record(sampleIntent("")).ok());
    MoveIntent none = sampleIntent("FAT32-1-2");
    none.count = 0;
    EXPECT_FALSE(journal.record(none).ok());
}

TEST(MoveJournal, UnwritableFolderIsAnIoError) {
    TempDir dir;
    writeText(dir.file("plainfile"), "x");
    // The parent is a regular file, so creating the folder fails whatever rights the test runs
    // with, which taking away write permission would not ensure.
    MoveJournal journal(dir.file("plainfile") + "/journal");
    auto r = journal.record(sampleIntent("FAT32-1-2"));
    ASSERT_FALSE(r.ok());
    // The kind separates a failure of the file system from a damaged entry, which is Corrupt.
    EXPECT_EQ(r.error().kind, ErrorKind::Io);
}

}  // namespace
