/*
 * Loads the whole file in the constructor, decoding its bytes to UTF-8 and parsing them into
 * FDocument, on which the reads and writes then work. Typed reads fetch the text and pass it to
 * the parsers of IniValues, falling back to the caller's default. Writes turn the value into text
 * in memory; only UpdateFile carries it to disk, so an object dropped without that call loses its
 * changes.
 */
#include "settings/IniFile.h"

#include "settings/IniValues.h"

#include "platform/folders/FileStore.h"

#include <string>

namespace tidewell {

EIniWriteError::EIniWriteError(const std::string& path, std::string reason)
    : std::runtime_error("Unable to write to " + path), FReason(std::move(reason)) {}

TIniFile::TIniFile(std::string path) : FPath(std::move(path)) {
    if (auto bytes = platform::readWholeFile(FPath)) {
        TDecodedText text = DecodeText(*bytes);
        FEncoding = text.Encoding;
        FDocument = TIniDocument::Parse(text.Utf8);
    } else {
        // The read gives nothing for a missing file as well as for an unreadable one. Only a path
        // that exists sets the flag, so a missing file can still be created by UpdateFile.
        FUnreadable = platform::pathExists(FPath);
    }
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    auto value = FDocument.Value(section, key);
    return value ? *value : std::string(def);
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const {
    auto value = FDocument.Value(section, key);
    if (!value) return def;
    return ParseIniInteger(*value).value_or(def);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // The default travels as 1 or 0, so a text that is no integer, such as "true", gives def,
    // while "2" and "-1" both read as true.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TIniFile::ReadDateTime(std::string_view section, std::string_view key, double def) const {
    auto value = FDocument.Value(section, key);
    if (!value) return def;
    return ParseIniDateTime(*value).value_or(def);
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FDocument.Value(section, key).has_value();
}

bool TIniFile::SectionExists(std::string_view section) const { return FDocument.SectionExists(section); }

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    FDocument.SetValue(section, key, value);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    FDocument.SetValue(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    FDocument.SetValue(section, key, value ? "1" : "0");
}

void TIniFile::WriteDateTime(std::string_view section, std::string_view key, double value) {
    FDocument.SetValue(section, key, FormatIniDateTime(value));
}

void TIniFile::UpdateFile() {
    // Must come before the write: after a failed read FDocument holds only what this object has
    // set, and writing it would discard the contents on disk.
    if (FUnreadable) throw EIniWriteError(FPath, "the existing file cannot be read");
    // An empty result means success; any other text becomes the exception's Reason.
    std::string failure = platform::writeFileAtomically(FPath, EncodeText(FDocument.Text(), FEncoding));
    if (!failure.empty()) throw EIniWriteError(FPath, failure);
}

}  // namespace tidewell
