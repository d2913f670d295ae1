#include "cli/ReportView.h"

#include "base/Utf16.h"
#include "worker/DefragThread.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string_view>
#include <vector>

namespace tidewell::cli {

// The automatic command has its own words and hides the method, which matters for other runs only:
// a method other than dmDefrag at 37 percent gives "Optimizing 37%". Paused and finished states
// carry no percentage, and an unknown state gives an empty text.
std::string StatusText(uint8_t state, uint8_t command, uint8_t method, int progress)
{
    const std::string pct = " " + std::to_string(progress) + "%";
    const bool automatic = command == cmdAuto;
    switch (state) {
    case esAnalyzing: return (automatic ? "AutoAnalyze" : "Analyzing") + pct;
    case esAnalyzePaused:
    case esDefragPaused: return "Pause";
    case esAnalyzed: return "Analyzed";
    case esDefragging:
        if (automatic)
            return "AutoDefrag" + pct;
        return (method == dmDefrag ? "Defragging" : "Optimizing") + pct;
    case esDefragged:
        if (automatic)
            return "AutoDefragged";
        return method == dmDefrag ? "Defragged" : "Optimized";
    case esIdle: return "Idle";
    case esStopping: return "Stopping";
    default: return "";
    }
}

std::string FormatReportSize(int64_t n)
{
    // The namespace is needed: an unqualified call would find this very function and recurse
    // without end.
    return tidewell::FormatReportSize(n);
}

TReportView MakeReportView(const TDefragReport& report, const std::string& fileSystem, uint8_t state,
                           const TTextLookup& texts, double optimizeTime, double now)
{
    TReportView v;
    v.Volume = ondisk::utf16ToUtf8(report.FVolumeName);
    v.FileSystem = fileSystem;
    // Any state but esDefragged counts as not defragmented. The report then offers a suggestion
    // and leaves out the figure for fragmentation afterwards.
    v.Defragmented = state == esDefragged;
    const TReportFigures figures = ComputeReportFigures(report);
    v.FragmentationBefore = figures.Before;
    v.FragmentationAfter = figures.After;
    v.RequireDefrag = figures.RequireDefrag;
    v.Attention = AttentionText(texts, figures.RequireDefrag);
    if (!v.Defragmented) {
        const TTextKey key = SuggestionText(ChooseSuggestion(figures.WholePercent, optimizeTime, now));
        v.Suggestion = texts(key.Section, key.Key, key.Default);
    }
    return v;
}

std::string ReportText(const TDefragReport& report, const TReportView& view, const TTextLookup& texts)
{
    std::ostringstream out;
    WriteReportText(out, report, view, texts);
    return std::move(out).str();
}

namespace {

// The text a "%s" conversion prints of a string: up to its first NUL.
std::string_view CText(const std::string& text)
{
    return std::string_view(text.c_str());
}

// Appends what "%s" prints of the UTF-8 form of a name: ASCII straight across, anything
// else through the converter.
void AppendCText(std::string& out, std::u16string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
        const auto end = std::find(text.begin(), text.end(), u'\0');
        const size_t at = out.size();
        out.resize(at + size_t(end - text.begin()));
        std::transform(text.begin(), end, out.begin() + std::ptrdiff_t(at), [](char16_t c) { return char(c); });
        return;
    }
    out += CText(ondisk::utf16ToUtf8(text));
}

// The spaces a field of `width` bytes adds to a text of `length` bytes (none when longer).
void Pad(std::string& out, size_t width, size_t length)
{
    if (length < width)
        out.append(width - length, ' ');
}

}  // namespace

void WriteReportText(std::ostream& out, const TDefragReport& report, const TReportView& view, const TTextLookup& texts)
{
    char line[512];
    auto add = [&](const char* title, const std::string& value) {
        std::snprintf(line, sizeof(line), "%30s %s\n", title, value.c_str());
        out << line;
    };
    out << "Report " << view.Volume << " (" << view.FileSystem << ")\n";
    out << "  " << view.Attention << "\n\n";
    add("Disk Size:", FormatReportSize(int64_t(report.FTotalBytes.load())));
    add("Free Size:", FormatReportSize(int64_t(report.FFreeBytes.load())));
    add("Clusters:", std::to_string(report.FTotalClusters.load()));
    add("Sectors Per Cluster:", std::to_string(report.FSectorsPerCluster.load()));
    add("Bytes Per Sector:", std::to_string(report.FBytesPerSector.load()));
    add("Start Defragmentation At:", FormatReportTime(report.FStartTime.load()));
    add("Complete Defragmentation At:", FormatReportTime(report.FEndTime.load()));
    add("ElapsedTime:", report.FElapsed);
    add("Total Files/Dirs:", std::to_string(report.FilesAndDirs()));
    add("Fragmented File Count:", std::to_string(report.FFragmentedDirs.load() + report.FFragmentedFiles.load()));
    add("Defraged File Count:", std::to_string(report.FDefragmentedDirs.load() + report.FDefragmentedFiles.load()));
    add("Fragmentation Before:", FormatReportPercent(view.FragmentationBefore));
    if (view.Defragmented)
        add("Fragmentation After:", FormatReportPercent(view.FragmentationAfter));
    out << "\n";
    TReportRows rows(report, texts);
    TReportSortState opening;
    rows.SortForOpening(opening);
    if (!rows.Rows().empty()) {
        std::snprintf(line, sizeof(line), "%-32s %8s %10s  %-10s %s\n", "FileName", "Fragment", "Size", "Result",
                      "Path");
        out << line;
        // Each row as "%-32s %8u %10s  %-10s %s\n" would print it, built without a format
        // pass per row (the rows are thousands), in one buffer kept from row to row.
        std::string row;
        char digits[16];
        for (const TReportRow& r : rows.Rows()) {
            row.clear();
            AppendCText(row, r.Name);
            Pad(row, 32, row.size());
            row += ' ';
            const auto count = std::to_chars(digits, digits + sizeof digits, r.Entry->ExtentCount).ptr;
            Pad(row, 8, size_t(count - digits));
            row.append(digits, count);
            row += ' ';
            const std::string size = FormatReportSize(r.Entry->FileSize);
            const std::string_view sizeText = CText(size);
            Pad(row, 10, sizeText.size());
            row += sizeText;
            row += "  ";
            const std::string_view result = CText(*r.Result);
            row += result;
            Pad(row, 10, result.size());
            row += ' ';
            AppendCText(row, r.Folder);
            row += '\n';
            // Cut at the buffer's end like the whole-text version's lines were.
            out.write(row.data(), std::streamsize(std::min(row.size(), sizeof(line) - 1)));
        }
    }
    if (!view.Defragmented)
        out << "\nSuggestion: " << view.Suggestion << "\n";
}

namespace {

// Every key of the JSON report but its entries.
nlohmann::json ReportJsonHead(const TDefragReport& report, const TReportView& view, bool stopped)
{
    nlohmann::json j;
    j["volume"] = view.Volume;
    j["fileSystem"] = view.FileSystem;
    j["totalClusters"] = report.FTotalClusters.load();
    // Widened before the multiplication, so the product is formed in 64 bits: 8 sectors of 512
    // bytes give 4096.
    j["bytesPerCluster"] = uint64_t(report.FSectorsPerCluster.load()) * report.FBytesPerSector.load();
    j["totalBytes"] = report.FTotalBytes.load();
    j["freeBytes"] = report.FFreeBytes.load();
    j["files"] = report.FFileCount.load();
    j["dirs"] = report.FDirCount.load();
    j["fragmentedFiles"] = report.FFragmentedFiles.load();
    j["fragmentedDirs"] = report.FFragmentedDirs.load();
    j["defragmentedFiles"] = report.FDefragmentedFiles.load();
    j["defragmentedDirs"] = report.FDefragmentedDirs.load();
    j["clustersToMove"] = report.FClustersToMove.load();
    j["clustersMoved"] = report.FClustersMoved.load();
    j["elapsed"] = report.FElapsed;
    // Rounds to two decimals: 12.3456 becomes 1234.56, then 1235, and ends as 12.35.
    j["fragmentationBefore"] = std::round(view.FragmentationBefore * 100.0) / 100.0;
    // This key is present in each report and null without a figure, while "suggestion" is left out
    // when it does not apply. Readers of the JSON have to allow for both.
    j["fragmentationAfter"] = view.Defragmented ? nlohmann::json(std::round(view.FragmentationAfter * 100.0) / 100.0)
                                                : nlohmann::json(nullptr);
    j["requireDefrag"] = view.RequireDefrag;
    j["stopped"] = stopped;
    if (!view.Defragmented)
        j["suggestion"] = view.Suggestion;
    return j;
}

}  // namespace

// Builds the complete document in memory. ReportJsonText writes the same entry fields by hand, so
// a field added or renamed here must be changed there too.
nlohmann::json ReportJson(const TDefragReport& report, const TReportView& view, bool stopped)
{
    nlohmann::json j = ReportJsonHead(report, view, stopped);
    nlohmann::json entries = nlohmann::json::array();
    for (const FILE_INFO& f : report.Files()) {
        // The status takes the default word rather than one from the text lookup, so it does not
        // vary with the configured texts.
        entries.push_back({{"path", ondisk::utf16ToUtf8(f.FileName)},
                           {"fragments", f.ExtentCount},
                           {"clusters", f.Clusters},
                           {"size", f.FileSize},
                           {"status", std::string(ResultWordKey(f.Status).Default)}});
    }
    j["entries"] = std::move(entries);
    return j;
}

std::string ReportJsonText(const TDefragReport& report, const TReportView& view, bool stopped)
{
    std::ostringstream out;
    WriteReportJson(out, report, view, stopped);
    return std::move(out).str();
}

namespace {

// A JSON string as dump() writes it. Printable ASCII is escaped here as dump() escapes it
// (quotes and backslashes); anything else (control characters, other text) goes through dump().
void AppendJsonString(std::string& out, const std::string& text)
{
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
        out += nlohmann::json(text).dump();
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

// The same for a name: printable ASCII straight from its UTF-16, anything else converted first.
void AppendJsonString(std::string& out, std::u16string_view text)
{
    if (!std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x20 && c <= 0x7E; })) {
        AppendJsonString(out, ondisk::utf16ToUtf8(text));
        return;
    }
    // Room for every character escaped; cut to what was written.
    const size_t at = out.size();
    out.resize(at + 2 * text.size() + 2);
    char* p = out.data() + at;
    *p++ = '"';
    for (const char16_t c : text) {
        if (c == u'"' || c == u'\\')
            *p++ = '\\';
        *p++ = static_cast<char>(c);
    }
    *p++ = '"';
    out.resize(size_t(p - out.data()));
}

}  // namespace

void WriteReportJson(std::ostream& out, const TDefragReport& report, const TReportView& view, bool stopped)
{
    // The head is a small document; the entries (thousands after an analysis) are written
    // straight out, in the layout dump(2) gives them, instead of being built as a document.
    nlohmann::json head = ReportJsonHead(report, view, stopped);
    head["entries"] = nlohmann::json::array();
    const std::string text = head.dump(2);
    const auto& files = report.Files();
    // A line break never occurs inside a dumped string, so this marks the key itself.
    const std::string_view emptyEntries = "\n  \"entries\": []";
    const size_t at = text.find(emptyEntries);
    if (files.empty() || at == std::string::npos) {
        out << (files.empty() ? text : ReportJson(report, view, stopped).dump(2));
        return;
    }
    const size_t open = at + emptyEntries.size() - 2;  // the "[]"
    out.write(text.data(), std::streamsize(open));
    out << '[';
    std::string entry;  // one entry at a time, its buffer reused
    bool first = true;
    for (const FILE_INFO& f : files) {
        entry.assign(first ? "\n    {\n      \"clusters\": " : ",\n    {\n      \"clusters\": ");
        first = false;
        entry += std::to_string(f.Clusters);
        entry += ",\n      \"fragments\": ";
        entry += std::to_string(f.ExtentCount);
        entry += ",\n      \"path\": ";
        AppendJsonString(entry, std::u16string_view(f.FileName));
        entry += ",\n      \"size\": ";
        entry += std::to_string(f.FileSize);
        entry += ",\n      \"status\": ";
        AppendJsonString(entry, std::string(ResultWordKey(f.Status).Default));
        entry += "\n    }";
        out << entry;
    }
    out << "\n  ]";
    out.write(text.data() + open + 2, std::streamsize(text.size() - open - 2));
}

}  // namespace tidewell::cli
