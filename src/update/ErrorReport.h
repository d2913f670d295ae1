#pragma once
// The error report: every exception that reaches the window thread's top level is appended
// to "bugreport.txt" in the program's folder as a six-line block; nothing is shown.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace tidewell::update {

inline constexpr const char* kErrorReportFile = "bugreport.txt";
/// Lines kept from the file before a block is added, so it never holds more than 1,006.
inline constexpr size_t kErrorReportKeptLines = 1000;

/// The program's file version, 1.4.0.0 (shown as "1.40").
inline constexpr uint16_t kFileVersionMajor = 1;
inline constexpr uint16_t kFileVersionMinor = 4;
inline constexpr const char* kVersionLabel = "1.40";

struct TErrorReportEntry {
    std::string DateTime;      ///< the locale's short date, then its long time
    std::string VersionLabel;  ///< the main window's version label ("1.40")
    uint32_t FileVersion = 0;  ///< major × 65536 + minor
    std::string OsInfo;
    std::string ExceptionType;
    std::string Message;
};

/// major × 65536 + minor (1.4 → 65540).
constexpr uint32_t FileVersionNumber(uint16_t major, uint16_t minor) { return uint32_t(major) * 65536u + minor; }

/// The six lines: date and time, "Version=", "OS Info=", "Exception Type=", "Error
/// Message=", an empty line. Line breaks inside a text become blanks, so the block stays six
/// lines long.
std::vector<std::string> ErrorReportBlock(const TErrorReportEntry& entry);

/// The entry for an exception caught now (nullptr: one that is no std::exception).
TErrorReportEntry EntryForException(const std::exception* e);

/// Appends the block to the file after cutting it to its last kErrorReportKeptLines lines,
/// and replaces the file in one piece. False when the file exists but cannot be read, or
/// cannot be written; never throws.
bool AppendToErrorReport(const std::string& file, const std::vector<std::string>& block);

/// Appends the entry to bugreport.txt in the first of the folders where that works (the
/// program's folder, then the configuration folder). Never throws; false when none took it.
bool WriteErrorReport(const std::vector<std::string>& folders, const TErrorReportEntry& entry);

}  // namespace tidewell::update
