#pragma once
// One INI file on disk: read whole when opened, changed in memory, and written back in one
// piece. The file keeps the text encoding it was read in (a new file is UTF-8).
//
// Writing replaces the file atomically (new file, flush, rename), so an interrupted write
// leaves the previous file whole; where a key-by-key writer would leave the keys before a
// refused write on disk, this one leaves the file as it was.

#include "settings/IniDocument.h"
#include "settings/TextEncoding.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tidewell {

/// A write that the file system refused; the text is "Unable to write to <path>".
class EIniWriteError : public std::runtime_error {
public:
    explicit EIniWriteError(const std::string& path, std::string reason = {});
    /// What the platform said, for diagnostics; not part of the message.
    const std::string& Reason() const { return FReason; }

private:
    std::string FReason;
};

class TIniFile {
public:
    /// Reads the file; a missing or unreadable file reads as empty.
    explicit TIniFile(std::string path);

    const std::string& FileName() const { return FPath; }

    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    double ReadDateTime(std::string_view section, std::string_view key, double def) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    bool SectionExists(std::string_view section) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    void WriteDateTime(std::string_view section, std::string_view key, double value);

    /// Writes the changed file to disk; throws EIniWriteError when that is refused. A file
    /// that exists but could not be read is never overwritten.
    void UpdateFile();

    const TIniDocument& Document() const { return FDocument; }
    TTextEncoding Encoding() const { return FEncoding; }

private:
    std::string FPath;
    TIniDocument FDocument;
    TTextEncoding FEncoding = TTextEncoding::Utf8;
    bool FUnreadable = false;
};

}  // namespace tidewell
