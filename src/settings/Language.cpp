/*
 * Lists the language folder once, at construction, but finds and parses the current language's
 * file again for each text lookup. ReadText and KeyExists share one path: CurrentFile turns
 * LanguageName into a file path, and readLanguageFile turns that into a parsed document. A failure
 * on the way counts as a missing key. SelectLanguage stores the new name before it calls the
 * registered targets, so their lookups through the object they receive use the new language.
 */
#include "settings/Language.h"

#include "settings/IniDocument.h"
#include "settings/TextEncoding.h"

#include "platform/folders/FileStore.h"
#include "platform/folders/ProgramFolder.h"

#include <optional>

#ifndef TIDEWELL_DATA_DIR
#define TIDEWELL_DATA_DIR ""
#endif

namespace tidewell {

namespace {

constexpr std::string_view kExtension = ".lng";

// Case folding for file names: ASCII letters and the Latin-1 capitals (U+00C0..U+00DE but
// U+00D7) in UTF-8, which covers the names of the languages we ship.
std::string foldName(std::string_view name) {
    std::string out(name);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xC3 && i + 1 < out.size()) {
            unsigned char next = static_cast<unsigned char>(out[i + 1]);
            // In UTF-8 the small letter's second byte is 0x20 above the capital's: C3 89 (É)
            // becomes C3 A9 (é). The range ends at 0x9E because 0x9F is ß, already a small letter.
            if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 0x20);
            ++i;
        }
    }
    return out;
}

// A language name comes from config.ini or the settings page; it names a file in the language
// folder and nothing outside it.
bool isPlainName(std::string_view name) {
    // An embedded NUL is refused because a call taking a C string would end the path there and
    // lose the extension.
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos && name != "." && name != "..";
}

std::optional<TIniDocument> readLanguageFile(const std::string& path) {
    // CurrentFile returns an empty path when it finds no file.
    if (path.empty()) return std::nullopt;
    auto bytes = platform::readWholeFile(path);
    if (!bytes) return std::nullopt;
    return TIniDocument::Parse(DecodeText(*bytes).Utf8);
}

}  // namespace

TLanguage::TLanguage() : TLanguage(DefaultFolder()) {}

TLanguage::TLanguage(std::string folder) : FFolder(std::move(folder)) {
    auto entries = platform::listFolder(FFolder);
    if (!entries) return;
    for (const std::string& entry : *entries) {
        if (entry == "." || entry == "..") continue;
        auto dot = entry.find('.');
        // An entry without a dot adds an empty string instead of being skipped, so Languages has
        // one element for each listed entry other than "." and "..".
        Languages.push_back(dot == std::string::npos ? std::string() : entry.substr(0, dot));
    }
    LanguageName = "english";
}

std::string TLanguage::DefaultFolder() {
    const std::string besideProgram = platform::programFolder() + "/language";
    if (platform::isFolder(besideProgram)) return besideProgram;
    for (const std::string& data : platform::installedDataFolders(TIDEWELL_DATA_DIR))
        if (platform::isFolder(data + "/language")) return data + "/language";
    return besideProgram;
}

std::string TLanguage::CurrentFile() const {
    if (!isPlainName(LanguageName)) return {};
    const std::string fileName = LanguageName + std::string(kExtension);
    const std::string exact = FFolder + "/" + fileName;
    // The exact spelling goes first because a case-sensitive folder can hold both "English.lng"
    // and "english.lng", and the folded search would take whichever is listed first. That search
    // returns the entry's spelling on disk, not the one in LanguageName, so that the path can be
    // opened there.
    if (platform::pathExists(exact)) return exact;
    const std::string wanted = foldName(fileName);
    if (auto entries = platform::listFolder(FFolder))
        for (const std::string& entry : *entries)
            if (foldName(entry) == wanted) return FFolder + "/" + entry;
    return {};
}

std::string TLanguage::ReadText(std::string_view section, std::string_view key, std::string_view def) const {
    // The path is resolved on each call, so assigning LanguageName directly takes effect at the
    // next lookup, though without running the targets.
    if (auto file = readLanguageFile(CurrentFile()))
        if (auto value = file->Value(section, key)) return *value;
    return std::string(def);
}

bool TLanguage::KeyExists(std::string_view section, std::string_view key) const {
    auto file = readLanguageFile(CurrentFile());
    return file && file->Value(section, key).has_value();
}

void TLanguage::SelectLanguage(std::string name) {
    LanguageName = std::move(name);
    // A target must not call AddTranslationTarget on this object: growing the vector during the
    // loop can invalidate its iterators.
    for (const auto& target : FTargets) target(*this);
}

void TLanguage::AddTranslationTarget(std::function<void(const TLanguage&)> target) { FTargets.push_back(std::move(target)); }

}  // namespace tidewell
