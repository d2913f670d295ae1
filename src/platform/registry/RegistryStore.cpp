/*
 * Keeps registry-like keys and values in one INI file per hive, where a section is a key path and
 * an entry is a value. Lookups parse the hive's file anew on each call and treat an unreadable one
 * as empty. Changes go through changeHive, which reads the file, runs the caller's edit on the
 * parsed document and writes the result back only if the edit reports a change. A key also exists
 * when only a deeper section names it, so existence tests look at or below a path, while value
 * access needs the key's own section.
 */
#include "platform/registry/RegistryStore.h"

#include "platform/folders/FileStore.h"
#include "platform/folders/SpecialFolders.h"
#include "settings/IniDocument.h"
#include "settings/TextEncoding.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <functional>

namespace tidewell::platform::registry {

namespace {

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The default value has an empty name, which is stored under kDefaultValueName; valueNames maps it
// back.
std::string storedValueName(std::string_view valueName) {
    return valueName.empty() ? std::string(kDefaultValueName) : std::string(valueName);
}

// True when `path` is `key` itself or a key below it (both normalised; case ignored).
bool isSameOrBelow(std::string_view path, std::string_view key) {
    // The empty key is the hive's root, so every path lies below it.
    if (key.empty()) return true;
    if (path.size() == key.size()) return SameIniName(path, key);
    // The backslash test keeps siblings with a common prefix apart: for key "A\B", path "A\B\C"
    // matches but "A\BC" does not, since its character at index 3 is "C".
    return path.size() > key.size() && path[key.size()] == '\\' && SameIniName(path.substr(0, key.size()), key);
}

// A hive's file as read: the document, its encoding, and whether it may be written back.
struct THiveText {
    TIniDocument Document;
    TTextEncoding Encoding = TTextEncoding::Utf8;
};

// Nothing means the file could not be read, whether missing or refused; changeHive has to tell the
// two apart. The detected encoding travels with the document so that a rewrite keeps it.
std::optional<THiveText> readHive(const std::string& path) {
    auto bytes = readWholeFile(path);
    if (!bytes) return std::nullopt;
    TDecodedText text = DecodeText(*bytes);
    return THiveText{TIniDocument::Parse(text.Utf8), text.Encoding};
}

// The hive's document for reading: an unreadable or missing file reads as empty.
TIniDocument readForLookup(Hive hive) {
    auto text = readHive(hiveFile(hive));
    return text ? std::move(text->Document) : TIniDocument{};
}

// The section name, as the file spells it, of the first section that names the key.
std::optional<std::string> sectionOf(const TIniDocument& doc, std::string_view key) {
    // Names are normalised before comparing, so a section written with leading or trailing
    // backslashes still matches. Callers must use the returned spelling to address the section in
    // the document.
    for (const auto& name : doc.SectionNames())
        if (SameIniName(normalizeKeyPath(name), key)) return name;
    return std::nullopt;
}

bool anySectionAtOrBelow(const TIniDocument& doc, std::string_view key) {
    for (const auto& name : doc.SectionNames())
        if (isSameOrBelow(normalizeKeyPath(name), key)) return true;
    return false;
}

bool deniedByErrno(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::string parentFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why the folder cannot take the new file: AccessDenied when this user may not write there
// (for a missing folder: may not create it in its nearest existing ancestor), else Failed.
Status folderRefusal(std::string folder) {
    while (!isFolder(folder) && folder != "/" && folder != ".") folder = parentFolder(folder);
    // errno is meaningful only because access has just failed, so the order of the two tests
    // matters. For a missing /a/b/c where only /a exists, the loop has climbed to /a and that
    // folder is tested.
    if (::access(folder.c_str(), W_OK | X_OK) != 0 && deniedByErrno(errno)) return Status::AccessDenied;
    return Status::Failed;
}

// What an edit reports back to changeHive: only Changed leads to a write.
enum class TChange { Changed, Unchanged, NotFound };

// Reads the hive, lets `change` edit it, and writes it back atomically when it changed.
Status changeHive(Hive hive, const std::function<TChange(TIniDocument&)>& change) {
    const std::string path = hiveFile(hive);
    std::optional<THiveText> text = readHive(path);
    if (!text) {
        if (pathExists(path)) {
            // There, but not readable: never replace what we could not read.
            if (::access(path.c_str(), R_OK) != 0 && deniedByErrno(errno)) return Status::AccessDenied;
            return Status::Failed;
        }
        // A missing file starts as an empty UTF-8 document. It comes into being only if the edit
        // changes something, so deleting from an absent hive gives NotFound and creates no file.
        text.emplace();
    }
    switch (change(text->Document)) {
    case TChange::NotFound: return Status::NotFound;
    // Returns before any folder or permission check, so storing a value that is already there
    // succeeds even in a read-only hive.
    case TChange::Unchanged: return Status::Ok;
    case TChange::Changed: break;
    }
    const std::string folder = parentFolder(path);
    if (!isFolder(folder) && !createFolderChain(folder)) return folderRefusal(folder);
    // The folder itself must be writable because an atomic replacement renames a new file into it;
    // write access to the old file would not be enough.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return deniedByErrno(errno) ? Status::AccessDenied : Status::Failed;
    // A hive file marked read-only is honoured although the rename could replace it.
    if (pathExists(path) && ::access(path.c_str(), W_OK) != 0 && deniedByErrno(errno)) return Status::AccessDenied;
    if (!writeFileAtomically(path, EncodeText(text->Document.Text(), text->Encoding)).empty()) return Status::Failed;
    return Status::Ok;
}

}  // namespace

std::string hiveFile(Hive hive) {
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv(kRegistryDirVariable); dir && *dir)
        return std::string(dir) + (hive == Hive::LocalMachine ? "/HKLM.ini" : "/HKCU.ini");
    if (hive == Hive::LocalMachine) return kLocalMachineFile;
    return configFolder() + "/" + kCurrentUserFileName;
}

std::string normalizeKeyPath(std::string_view keyPath) {
    while (!keyPath.empty() && keyPath.front() == '\\') keyPath.remove_prefix(1);
    while (!keyPath.empty() && keyPath.back() == '\\') keyPath.remove_suffix(1);
    return std::string(keyPath);
}

bool validKeyPath(std::string_view keyPath) {
    const std::string key = normalizeKeyPath(keyPath);
    size_t start = 0;
    for (;;) {
        size_t end = key.find('\\', start);
        // Checks one component at a time. An empty path or a doubled backslash yields an empty
        // part and is refused: "A\\B" splits into "A", "" and "B".
        std::string_view part = std::string_view(key).substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || isBlank(part.front()) || isBlank(part.back())) return false;
        for (char c : part)
            if (isControl(c) || c == '[' || c == ']') return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

bool validValueName(std::string_view valueName) {
    if (valueName.empty()) return true;
    if (valueName == kDefaultValueName) return false;  // would alias the default value
    if (isBlank(valueName.front()) || isBlank(valueName.back())) return false;
    // In INI text these openings mark a comment or a section header, so such a name could not be
    // read back as a value.
    if (valueName.front() == ';' || valueName.front() == '[') return false;
    for (char c : valueName)
        if (isControl(c) || c == '=') return false;
    return true;
}

bool keyExists(Hive hive, std::string_view keyPath) {
    const std::string key = normalizeKeyPath(keyPath);
    // The root exists even when the hive has no file.
    if (key.empty()) return true;
    return anySectionAtOrBelow(readForLookup(hive), key);
}

bool valueExists(Hive hive, std::string_view keyPath, std::string_view valueName) {
    return readString(hive, keyPath, valueName).has_value();
}

std::optional<std::string> readString(Hive hive, std::string_view keyPath, std::string_view valueName) {
    const TIniDocument doc = readForLookup(hive);
    auto section = sectionOf(doc, normalizeKeyPath(keyPath));
    // A key that exists only through its subkeys has no section of its own, and so no values.
    if (!section) return std::nullopt;
    return doc.Value(*section, storedValueName(valueName));
}

std::vector<std::string> valueNames(Hive hive, std::string_view keyPath) {
    const TIniDocument doc = readForLookup(hive);
    std::vector<std::string> names;
    if (auto section = sectionOf(doc, normalizeKeyPath(keyPath)))
        for (auto& name : doc.KeyNames(*section)) names.push_back(name == kDefaultValueName ? std::string() : name);
    return names;
}

std::vector<std::string> subkeyNames(Hive hive, std::string_view keyPath) {
    const std::string key = normalizeKeyPath(keyPath);
    const TIniDocument doc = readForLookup(hive);
    std::vector<std::string> names;
    for (const auto& section : doc.SectionNames()) {
        const std::string path = normalizeKeyPath(section);
        // Skips unrelated sections and the key's own section; equal length after a match means the
        // same path.
        if (!isSameOrBelow(path, key) || path.size() == key.size()) continue;
        // Takes the first component below the key: for key "A", section "A\B\C" gives rest "B\C"
        // and child "B", even if no section "A\B" exists. The root has no separator to skip, hence
        // 0.
        std::string_view rest = std::string_view(path).substr(key.empty() ? 0 : key.size() + 1);
        std::string child(rest.substr(0, rest.find('\\')));
        bool seen = false;
        // Several sections can share a child, so names are compared without case and the first
        // spelling found is kept.
        for (const auto& n : names) seen = seen || SameIniName(n, child);
        if (!seen && !child.empty()) names.push_back(child);
    }
    return names;
}

Status createKey(Hive hive, std::string_view keyPath) {
    if (!validKeyPath(keyPath)) return Status::Invalid;
    const std::string key = normalizeKeyPath(keyPath);
    return changeHive(hive, [&](TIniDocument& doc) {
        // A key already implied by a deeper section counts as existing and gets no section of its
        // own.
        if (anySectionAtOrBelow(doc, key)) return TChange::Unchanged;
        doc.AddSection(key);
        return TChange::Changed;
    });
}

Status writeString(Hive hive, std::string_view keyPath, std::string_view valueName, std::string_view value, bool createKey) {
    if (!validKeyPath(keyPath) || !validValueName(valueName)) return Status::Invalid;
    const std::string key = normalizeKeyPath(keyPath);
    return changeHive(hive, [&](TIniDocument& doc) {
        auto section = sectionOf(doc, key);
        if (!section) {
            // Without createKey the key must exist, but being implied by a subkey is enough; its
            // own section is then added by the write.
            if (!createKey && !anySectionAtOrBelow(doc, key)) return TChange::NotFound;
            section = key;
        }
        const std::string name = storedValueName(valueName);
        // An absent value never equals the new one, so writing an empty string to a new name still
        // counts as a change.
        if (doc.Value(*section, name) == value) return TChange::Unchanged;
        doc.SetValue(*section, name, value);
        return TChange::Changed;
    });
}

Status deleteValue(Hive hive, std::string_view keyPath, std::string_view valueName) {
    if (!validValueName(valueName)) return Status::Invalid;
    const std::string key = normalizeKeyPath(keyPath);
    return changeHive(hive, [&](TIniDocument& doc) {
        auto section = sectionOf(doc, key);
        // A missing key and a missing value are both reported as NotFound. The section stays after
        // its last value goes, so the key still exists.
        if (!section || !doc.DeleteKey(*section, storedValueName(valueName))) return TChange::NotFound;
        return TChange::Changed;
    });
}

Status deleteKey(Hive hive, std::string_view keyPath) {
    const std::string key = normalizeKeyPath(keyPath);
    // An empty key matches each section in isSameOrBelow, so going on would wipe the whole hive.
    if (key.empty()) return Status::Invalid;  // the hive's root cannot go
    return changeHive(hive, [&](TIniDocument& doc) {
        // Subkeys go along with the key. DeleteSection stands before the || in the loop so that it
        // still runs once something has been removed.
        bool removed = false;
        for (const auto& section : doc.SectionNames())
            if (isSameOrBelow(normalizeKeyPath(section), key)) removed = doc.DeleteSection(section) || removed;
        return removed ? TChange::Changed : TChange::NotFound;
    });
}

const char* statusName(Status status) {
    switch (status) {
    case Status::Ok: return "Ok";
    case Status::NotFound: return "NotFound";
    case Status::AccessDenied: return "AccessDenied";
    case Status::Invalid: return "Invalid";
    case Status::Failed: return "Failed";
    }
    // Reached only by a number cast to Status that matches no enumerator.
    return "?";
}

}  // namespace tidewell::platform::registry
