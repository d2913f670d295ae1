/*
 * Turns a job's state and report into what the command line shows: a status word, a text report
 * and a JSON document. MakeReportView works out the percentages and wording once, and both report
 * forms take them from that view, so they agree. The remaining numbers come straight from the
 * report. StatusText may be used while a job runs, but the report functions read plain members
 * such as the elapsed time and the file list, so the job has to be over first.
 */
#include "cli/ReportView.h"

#include "base/Utf16.h"
#include "worker/DefragThread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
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
    std::string out;
    char line[512];
    // Titles are right-aligned in 30 columns, so the values line up from column 32. The line
    // buffer is shared with the table further down.
    auto add = [&](const char* title, const std::string& value) {
        std::snprintf(line, sizeof(line), "%30s %s\n", title, value.c_str());
        out += line;
    };
    out += "Report " + view.Volume + " (" + view.FileSystem + ")\n";
    out += "  " + view.Attention + "\n\n";
    add("Disk Size:", FormatReportSize(int64_t(report.FTotalBytes.load())));
    add("Free Size:", FormatReportSize(int64_t(report.FFreeBytes.load())));
    add("Clusters:", std::to_string(report.FTotalClusters.load()));
    add("Sectors Per Cluster:", std::to_string(report.FSectorsPerCluster.load()));
    add("Bytes Per Sector:", std::to_string(report.FBytesPerSector.load()));
    add("Start Defragmentation At:", FormatReportTime(report.FStartTime.load()));
    add("Complete Defragmentation At:", FormatReportTime(report.FEndTime.load()));
    add("ElapsedTime:", report.FElapsed);
    add("Total Files/Dirs:", std::to_string(report.FilesAndDirs()));
    // Directories are included in this count and the next, although the titles speak of files.
    add("Fragmented File Count:", std::to_string(report.FFragmentedDirs.load() + report.FFragmentedFiles.load()));
    add("Defraged File Count:", std::to_string(report.FDefragmentedDirs.load() + report.FDefragmentedFiles.load()));
    add("Fragmentation Before:", FormatReportPercent(view.FragmentationBefore));
    if (view.Defragmented)
        add("Fragmentation After:", FormatReportPercent(view.FragmentationAfter));
    out += "\n";
    TReportRows rows(report, texts);
    TReportSortState opening;
    // Puts the rows in their opening order before printing. The JSON forms keep the order of
    // report.Files() instead.
    rows.SortForOpening(opening);
    if (!rows.Rows().empty()) {
        std::snprintf(line, sizeof(line), "%-32s %8s %10s  %-10s %s\n", "FileName", "Fragment", "Size", "Result",
                      "Path");
        out += line;
        for (const TReportRow& r : rows.Rows()) {
            std::snprintf(line, sizeof(line), "%-32s %8u %10s  %-10s %s\n", ondisk::utf16ToUtf8(r.Name).c_str(),
                          r.Entry->ExtentCount, FormatReportSize(r.Entry->FileSize).c_str(), r.Result->c_str(),
                          ondisk::utf16ToUtf8(r.Folder).c_str());
            out += line;
        }
    }
    if (!view.Defragmented)
        out += "\nSuggestion: " + view.Suggestion + "\n";
    return out;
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
    // The head is a small document; the entries (thousands after an analysis) are written
    // straight into the text, in the layout dump(2) gives them, instead of being built as a
    // document first.
    nlohmann::json head = ReportJsonHead(report, view, stopped);
    // The empty array holds the place of the entries and lets the library sort the key in among
    // the others.
    head["entries"] = nlohmann::json::array();
    std::string text = head.dump(2);
    const auto& files = report.Files();
    if (files.empty())
        return text;
    // A line break never occurs inside a dumped string, so this marks the key itself.
    const std::string_view emptyEntries = "\n  \"entries\": []";
    const size_t at = text.find(emptyEntries);
    // If the library ever lays out an empty array differently, the whole document is built the
    // slower way, with the same content.
    if (at == std::string::npos)
        return ReportJson(report, view, stopped).dump(2);
    std::string entries = "[";
    // An estimate of 160 characters an entry, which saves repeated growth: 1000 files reserve
    // 160000. Longer paths only make the string grow.
    entries.reserve(files.size() * 160);
    bool first = true;
    for (const FILE_INFO& f : files) {
        // The fields follow in alphabetical order because nlohmann::json sorts its keys. Four and
        // six spaces are the indents dump(2) uses at this depth, and every entry but the first is
        // preceded by a comma.
        entries += first ? "\n    {\n      \"clusters\": " : ",\n    {\n      \"clusters\": ";
        first = false;
        entries += std::to_string(f.Clusters);
        entries += ",\n      \"fragments\": ";
        entries += std::to_string(f.ExtentCount);
        entries += ",\n      \"path\": ";
        // The library adds the quotes and escapes, so a backslash in the path is doubled. It
        // throws on malformed UTF-8, which utf16ToUtf8 avoids by replacing lone surrogates.
        entries += nlohmann::json(ondisk::utf16ToUtf8(f.FileName)).dump();
        entries += ",\n      \"size\": ";
        entries += std::to_string(f.FileSize);
        entries += ",\n      \"status\": ";
        entries += nlohmann::json(std::string(ResultWordKey(f.Status).Default)).dump();
        entries += "\n    }";
    }
    entries += "\n  ]";
    // The marker is 16 characters long, so its brackets begin at at + 14. Just those two are
    // replaced, and the keys after them stay in place.
    text.replace(at + emptyEntries.size() - 2, 2, entries);
    return text;
}

}  // namespace tidewell::cli
