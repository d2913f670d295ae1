/*
 * Turns an exception into a short text block and adds it to a report file that is kept from
 * growing. EntryForException gathers the facts, ErrorReportBlock lays them out, and
 * WriteErrorReport offers the block to one folder after another until AppendToErrorReport
 * succeeds.
 */
#include "update/ErrorReport.h"

#include "platform/folders/FileStore.h"
#include "platform/osinfo/OsName.h"
#include "update/ShortDate.h"

#include <cxxabi.h>

#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <memory>
#include <mutex>
#include <sstream>
#include <typeinfo>

namespace tidewell::update {

namespace {

std::string oneLine(std::string text) {
    // Each line-break character becomes its own blank, so "a\r\nb" ends up with two blanks between
    // the letters.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string className(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter. When it fails,
    // the raw type name is reported instead.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : type.name();
}

std::string nowText() {
    static std::mutex lock;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    {
        std::lock_guard guard(lock);
        t = *std::localtime(&now);
    }
    std::ostringstream out;
    out.imbue(UserLocale());
    out << std::put_time(&t, "%x %X");
    return out.str();
}

}  // namespace

std::vector<std::string> ErrorReportBlock(const TErrorReportEntry& entry) {
    return {oneLine(entry.DateTime),
            "Version=" + oneLine(entry.VersionLabel) + "(" + std::to_string(entry.FileVersion) + ")",
            "OS Info=" + oneLine(entry.OsInfo),
            "Exception Type=" + oneLine(entry.ExceptionType),
            "Error Message=" + oneLine(entry.Message),
            ""};
}

TErrorReportEntry EntryForException(const std::exception* e) {
    TErrorReportEntry entry;
    entry.DateTime = nowText();
    entry.VersionLabel = kVersionLabel;
    // 1 and 4 give 65540, so the block's second line reads "Version=1.40(65540)".
    entry.FileVersion = FileVersionNumber(kFileVersionMajor, kFileVersionMinor);
    entry.OsInfo = platform::osinfo::operatingSystemName();
    // std::exception is polymorphic, so typeid on the dereferenced pointer names the class that
    // was thrown, not the base.
    entry.ExceptionType = e ? className(typeid(*e)) : "unknown exception";
    entry.Message = e ? e->what() : "";
    return entry;
}

bool AppendToErrorReport(const std::string& file, const std::vector<std::string>& block) {
    try {
        std::vector<std::string> lines;
        if (platform::pathExists(file)) {
            const auto text = platform::readWholeFile(file);
            if (!text) return false;  // writing now would lose what is there
            std::istringstream in(*text);
            for (std::string line; std::getline(in, line);) {
                // Files with Windows line ends are accepted; they are written back with "\n"
                // alone.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(std::move(line));
            }
        }
        // With 1,200 lines, drop is 200 and the oldest go. With 1,000 or fewer nothing goes, and
        // the test keeps the unsigned subtraction from wrapping.
        const size_t drop = lines.size() > kErrorReportKeptLines ? lines.size() - kErrorReportKeptLines : 0;
        std::string out;
        for (size_t i = drop; i < lines.size(); ++i) out += lines[i] + "\n";
        for (const std::string& line : block) out += line + "\n";
        // An empty result counts as success.
        return platform::writeFileAtomically(file, out).empty();
    } catch (...) {
        return false;
    }
}

bool WriteErrorReport(const std::vector<std::string>& folders, const TErrorReportEntry& entry) {
    try {
        const std::vector<std::string> block = ErrorReportBlock(entry);
        // An empty folder name has to be skipped: joined with "/" it would point to the root
        // directory.
        for (const std::string& folder : folders)
            if (!folder.empty() && platform::isFolder(folder) && AppendToErrorReport(folder + "/" + kErrorReportFile, block))
                return true;
    } catch (...) {
    }
    return false;
}

}  // namespace tidewell::update
