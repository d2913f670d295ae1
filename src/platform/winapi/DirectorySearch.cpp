// Directory searches: FindFirstFileW, FindNextFileW and FindClose.

#include "base/Utf16.h"
#include "platform/drives/DriveTable.h"
#include "platform/winapi/Handles.h"
#include "platform/winapi/WinApi.h"

#include <cstring>

namespace tidewell::win {

using namespace tidewell::ondisk;
using namespace tidewell::win::detail;

namespace {

// Matches greedily with one remembered star, without recursion. On a mismatch the latest star
// takes one more character and matching resumes behind it. With "*ab" and "aab", the star first
// takes nothing, "a" matches, "b" fails against the second "a"; the star then takes the first "a"
// and "ab" fits the rest.
bool wildcardMatch(std::u16string_view mask, std::u16string_view name) {
    size_t m = 0, n = 0, starM = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == u'?' || upcase(mask[m]) == upcase(name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == u'*') {
            // The star starts out empty: m moves on while n stays.
            starM = m++;
            starN = n;
        } else if (starM != std::u16string_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*') ++m;
    // The name is used up here, so whatever remains of the mask other than stars means no match.
    return m == mask.size();
}

bool maskMatches(std::u16string_view mask, const DirEntry& e) {
    // "*.*" takes names without a dot as well, which wildcardMatch alone would refuse.
    if (mask == u"*" || mask == u"*.*") return true;
    // The short name counts too, so "*~1.*" finds an entry whose long name has no tilde.
    return wildcardMatch(mask, e.name) || (!e.shortName.empty() && wildcardMatch(mask, e.shortName));
}

void fillFindData(const DirEntry& e, WIN32_FIND_DATAW* out) {
    // Clearing first leaves the alternate name empty for an entry without a short name.
    std::memset(out, 0, sizeof *out);
    out->dwFileAttributes = shownAttributes(e.info.attributes);
    out->ftCreationTime = toFileTime(e.info.creationTime);
    out->ftLastAccessTime = toFileTime(e.info.lastAccessTime);
    out->ftLastWriteTime = toFileTime(e.info.lastWriteTime);
    out->nFileSizeHigh = static_cast<DWORD>(e.info.size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(e.info.size & 0xFFFFFFFF);
    copyName(out->cFileName, MAX_PATH, e.name);
    if (!e.shortName.empty()) copyName(out->cAlternateFileName, 14, e.shortName);
}

// The path-cache key of a directory's entry: its volume-relative path, upper-cased, built
// in one string.
std::u16string childKey(std::u16string_view upcasedDir, const std::u16string& name) {
    std::u16string key;
    const bool root = upcasedDir == u"\\";
    key.reserve(upcasedDir.size() + 1 + name.size());
    if (!root) key += upcasedDir;
    key += u'\\';
    const size_t at = key.size();
    key.resize(at + name.size());
    upcaseTo(name, key.data() + at);
    return key;
}

// The i-th entry a search hands out: its "." and ".." entries, then the listing.
const DirEntry* searchEntry(const HandleObject& search, size_t i) {
    // With two dot entries, index 2 becomes found[0]. An index past both lists gives null, which
    // ends the search.
    if (i < search.dots.size()) return &search.dots[i];
    i -= search.dots.size();
    return i < search.found.size() ? &search.found[i] : nullptr;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR fileName, WIN32_FIND_DATAW* findData) {
    const std::u16string text = toU16(fileName);
    const size_t cut = text.find_last_of(u"\\/");
    if (cut == std::u16string::npos || !findData) {
        setError(ERROR_INVALID_NAME, "a search needs a directory and a name pattern, e.g. D:\\dir\\*.*");
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string mask = text.substr(cut + 1);
    auto parsed = parsePath(text.substr(0, cut + 1));
    if (!parsed || parsed->volume || mask.empty()) {
        setError(ERROR_INVALID_NAME, "a search needs a directory and a name pattern, e.g. D:\\dir\\*.*");
        return INVALID_HANDLE_VALUE;
    }
    auto volume = acquireVolumeOrFail(parsed->letter);
    if (!volume) return INVALID_HANDLE_VALUE;
    auto object = std::make_shared<HandleObject>();
    object->kind = HandleKind::Find;
    object->volume = std::move(volume);
    {
        SharedVolume& v = *object->volume;
        std::lock_guard lock(v.mutex);
        auto dir = resolvePathLocked(v, parsed->path);
        if (!dir) {
            setError(ERROR_PATH_NOT_FOUND, letterText(parsed->letter) + " " + dir.error().message);
            return INVALID_HANDLE_VALUE;
        }
        std::vector<DirEntry> listed = std::move(v.spareEntries);
        if (auto r = v.driver->listDirectoryInto(*dir, listed); !r) {
            setError(r.error().kind == ErrorKind::InvalidArgument ? ERROR_PATH_NOT_FOUND : errorFromKind(r.error().kind),
                     letterText(parsed->letter) + " " + r.error().message);
            return INVALID_HANDLE_VALUE;
        }
        // Windows lists "." and ".." first in every directory but the root. A pattern that
        // takes every entry keeps the listing as it came (one vector, not two).
        const bool everything = mask == u"*" || mask == u"*.*";
        if (parsed->path != u"\\") {
            auto self = v.driver->nodeInfo(*dir);
            for (const char16_t* dot : {u".", u".."}) {
                DirEntry e;
                e.name = dot;
                e.id = *dir;
                e.info = self ? *self : NodeInfo{};
                e.info.attributes |= FILE_ATTRIBUTE_DIRECTORY;
                if (maskMatches(mask, e)) object->dots.push_back(std::move(e));
            }
        }
        // Each entry is remembered, so that opening it next needs no lookup: the folders by
        // their paths for good, the files for as long as this is the folder listed last.
        v.lastListedFolder = upcased(parsed->path);
        size_t nameUnits = 0;
        for (const auto& e : listed) nameUnits += e.name.size();
        v.lastListing.reset(listed.size(), nameUnits);
        for (const auto& e : listed) {
            if (e.info.attributes & FILE_ATTRIBUTE_DIRECTORY) v.pathCache.emplace(childKey(v.lastListedFolder, e.name), e.id);
            v.lastListing.add(e.name, e.id);
        }
        if (everything) {
            object->found = std::move(listed);
        } else {
            for (auto& e : listed)
                if (maskMatches(mask, e)) object->found.push_back(std::move(e));
        }
    }
    const DirEntry* first = searchEntry(*object, 0);
    if (!first) {
        setError(ERROR_FILE_NOT_FOUND, "no file matches the pattern");
        return INVALID_HANDLE_VALUE;
    }
    fillFindData(*first, findData);
    object->next = 1;
    clearError();
    return addHandle(std::move(object));
}

BOOL FindNextFileW(HANDLE findFile, WIN32_FIND_DATAW* findData) {
    // Under the table's lock, without a reference of its own: this runs for every entry.
    const auto lock = lockHandles();
    HandleObject* object = findHandleLocked(findFile);
    if (!object || object->kind != HandleKind::Find || !findData) {
        setError(ERROR_INVALID_HANDLE, "not a search handle");
        return FALSE;
    }
    const DirEntry* entry = searchEntry(*object, object->next);
    if (!entry) {
        setError(ERROR_NO_MORE_FILES, "no more files");
        return FALSE;
    }
    ++object->next;
    fillFindData(*entry, findData);
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    auto object = takeHandleOfKind(findFile, HandleKind::Find);
    if (!object) {
        setError(ERROR_INVALID_HANDLE, "not a search handle");
        return FALSE;
    }
    // The entries go back to the volume for the next search, the larger listing kept.
    SharedVolume& v = *object->volume;
    std::lock_guard lock(v.mutex);
    if (object->found.capacity() > v.spareEntries.capacity()) v.spareEntries = std::move(object->found);
    return TRUE;
}

}  // namespace tidewell::win
