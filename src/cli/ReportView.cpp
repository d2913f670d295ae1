#include "cli/ReportView.h"

#include "base/Utf16.h"
#include "worker/DefragThread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace tidewell::cli {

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
    char buf[64];
    if (n / 1024 <= 0)
        return std::to_string(n) + " B";
    if (n / 1024 / 1024 <= 0)
        return std::to_string(n / 1024) + "KB";
    if (n / 1024 / 1024 / 1024 <= 0) {
        std::snprintf(buf, sizeof(buf), "%.2fMB", double(n) / 1048576.0);
        return buf;
    }
    std::snprintf(buf, sizeof(buf), "%.2fGB", double(n) / 1073741824.0);
    return buf;
}

namespace {
std::string TimeOfDay(double dateTime)
{
    if (dateTime == 0)
        return "";
    double frac = dateTime - std::floor(dateTime);
    int secs = static_cast<int>(std::lround(frac * 86400.0)) % 86400;
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d", secs / 3600, (secs / 60) % 60, secs % 60);
    return buf;
}

std::string Percent(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.2f%%", v);
    return buf;
}

// Splits a full path into the name and its folder with the trailing backslash.
void SplitPath(const std::u16string& path, std::string& name, std::string& folder)
{
    const size_t cut = path.find_last_of(u"\\");
    if (cut == std::u16string::npos || cut + 1 == path.size()) {
        name = ondisk::utf16ToUtf8(path);
        folder = cut == std::u16string::npos ? "" : ondisk::utf16ToUtf8(path);
        return;
    }
    name = ondisk::utf16ToUtf8(path.substr(cut + 1));
    folder = ondisk::utf16ToUtf8(path.substr(0, cut + 1));
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

struct Row {
    std::string Name, Folder, Path, Result;
    uint32_t Fragments, Clusters;
    int64_t Size;
};

std::vector<Row> Rows(const TDefragReport& report)
{
    std::vector<Row> rows;
    for (const FILE_INFO& f : report.Files()) {
        Row r;
        SplitPath(f.FileName, r.Name, r.Folder);
        r.Path = ondisk::utf16ToUtf8(f.FileName);
        r.Result = std::string(StatusWord(f.Status));
        r.Fragments = f.ExtentCount;
        r.Clusters = f.Clusters;
        r.Size = f.FileSize;
        rows.push_back(std::move(r));
    }
    // The report window opens lists under 5000 rows sorted by folder, descending.
    if (rows.size() < 5000)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row& a, const Row& b) { return Lower(a.Folder) > Lower(b.Folder); });
    return rows;
}
}  // namespace

TReportView MakeReportView(const TDefragReport& report, const std::string& fileSystem, uint8_t state)
{
    TReportView v;
    v.Volume = ondisk::utf16ToUtf8(report.FVolumeName);
    v.FileSystem = fileSystem;
    v.Defragmented = state == esDefragged;
    uint64_t all = 0;
    uint64_t remaining = 0;
    for (const FILE_INFO& f : report.Files()) {
        all += f.Clusters;
        if (f.Status != FS_DEFRAGMENTED)
            remaining += f.Clusters;
    }
    const double total = double(report.FTotalClusters.load()) + 1.0;
    v.FragmentationBefore = double(all) * 100.0 / total;
    v.FragmentationAfter = double(remaining) * 100.0 / total;
    v.RequireDefrag = report.FragmentedStill();
    if (!v.Defragmented) {
        const uint64_t p = all * 100 / uint64_t(total);
        // The command line keeps no record of past optimisations: a volume counts as
        // never optimised.
        v.Suggestion = p > 10 ? "Defrag Only" : "Defrag & Optimize";
    }
    return v;
}

std::string ReportText(const TDefragReport& report, const TReportView& view)
{
    std::string out;
    char line[512];
    auto add = [&](const char* title, const std::string& value) {
        std::snprintf(line, sizeof(line), "%30s %s\n", title, value.c_str());
        out += line;
    };
    out += "Report " + view.Volume + " (" + view.FileSystem + ")\n";
    std::snprintf(line, sizeof(line), "  %d files require defragmention\n\n", view.RequireDefrag);
    out += line;
    add("Disk Size:", FormatReportSize(int64_t(report.FTotalBytes.load())));
    add("Free Size:", FormatReportSize(int64_t(report.FFreeBytes.load())));
    add("Clusters:", std::to_string(report.FTotalClusters.load()));
    add("Sectors Per Cluster:", std::to_string(report.FSectorsPerCluster.load()));
    add("Bytes Per Sector:", std::to_string(report.FBytesPerSector.load()));
    add("Start Defragmentation At:", TimeOfDay(report.FStartTime.load()));
    add("Complete Defragmentation At:", TimeOfDay(report.FEndTime.load()));
    add("ElapsedTime:", report.FElapsed);
    add("Total Files/Dirs:", std::to_string(report.FilesAndDirs()));
    add("Fragmented File Count:", std::to_string(report.FFragmentedDirs.load() + report.FFragmentedFiles.load()));
    add("Defraged File Count:", std::to_string(report.FDefragmentedDirs.load() + report.FDefragmentedFiles.load()));
    add("Fragmentation Before:", Percent(view.FragmentationBefore));
    if (view.Defragmented)
        add("Fragmentation After:", Percent(view.FragmentationAfter));
    out += "\n";
    const std::vector<Row> rows = Rows(report);
    if (!rows.empty()) {
        std::snprintf(line, sizeof(line), "%-32s %8s %10s  %-10s %s\n", "FileName", "Fragment", "Size", "Result", "Path");
        out += line;
        for (const Row& r : rows) {
            std::snprintf(line, sizeof(line), "%-32s %8u %10s  %-10s %s\n", r.Name.c_str(), r.Fragments,
                          FormatReportSize(r.Size).c_str(), r.Result.c_str(), r.Folder.c_str());
            out += line;
        }
    }
    if (!view.Defragmented)
        out += "\nSuggestion: " + view.Suggestion + "\n";
    return out;
}

nlohmann::json ReportJson(const TDefragReport& report, const TReportView& view, bool stopped)
{
    nlohmann::json j;
    j["volume"] = view.Volume;
    j["fileSystem"] = view.FileSystem;
    j["totalClusters"] = report.FTotalClusters.load();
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
    j["fragmentationBefore"] = std::round(view.FragmentationBefore * 100.0) / 100.0;
    j["fragmentationAfter"] =
        view.Defragmented ? nlohmann::json(std::round(view.FragmentationAfter * 100.0) / 100.0) : nlohmann::json(nullptr);
    j["requireDefrag"] = view.RequireDefrag;
    j["stopped"] = stopped;
    if (!view.Defragmented)
        j["suggestion"] = view.Suggestion;
    nlohmann::json entries = nlohmann::json::array();
    for (const FILE_INFO& f : report.Files()) {
        entries.push_back({{"path", ondisk::utf16ToUtf8(f.FileName)},
                           {"fragments", f.ExtentCount},
                           {"clusters", f.Clusters},
                           {"size", f.FileSize},
                           {"status", std::string(StatusWord(f.Status))}});
    }
    j["entries"] = std::move(entries);
    return j;
}

}  // namespace tidewell::cli
