#pragma once
// TDefragReport: the figures of the last analysis and pass of one volume, and the list of
// notable files. Written on the worker thread; the counters the window polls while a run
// goes on are relaxed atomics. The file list, the volume name and FElapsed are read by the
// window only when no run is going on.

#include "engine/DefragDefine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tidewell {

class TDefragReport {
public:
    /// Current local date-time in days since 30 December 1899.
    using TClock = std::function<double()>;

    /// Empty list, "00:00:00", every number 0; the clock defaults to the local time.
    TDefragReport();
    explicit TDefragReport(TClock clock);
    TDefragReport(const TDefragReport&) = delete;
    TDefragReport& operator=(const TDefragReport&) = delete;

    /// Releases the kept copies and zeroes the six counters FFileCount..FDefragmentedFiles.
    /// Volume figures, times, FElapsed and the cluster figures stay.
    void Reset();
    /// Counts the call by its Status and keeps one copy per FileName; a kept defragmented
    /// copy is never replaced.
    void AddFile(const FILE_INFO& file);
    /// A file counted as defragmented whose move was taken back after all: kept with
    /// `status` instead, and no longer counted as defragmented.
    void MarkNotMoved(const std::u16string& fileName, uint8_t status);
    /// FStartTime := now.
    void Start();
    /// FEndTime := now; FElapsed := the duration as "hh:mm:ss", whole days dropped.
    void Finish();
    /// Estimated time to the end of the pass, "hh:mm:ss", hours at most 24.
    std::string RemainingText() const;

    /// Files and directories counted by the analysis.
    std::int32_t FilesAndDirs() const;
    /// Fragmented counters less defragmented counters.
    std::int32_t FragmentedStill() const;
    const std::vector<FILE_INFO>& Files() const { return FFiles; }

    /// "hh:mm:ss" of the time-of-day part of a duration in days.
    static std::string FormatDuration(double days);

    std::u16string FVolumeName;
    std::atomic<std::uint64_t> FTotalBytes{0};
    std::atomic<std::uint64_t> FFreeBytes{0};
    std::atomic<std::uint32_t> FTotalClusters{0};
    std::atomic<std::uint32_t> FSectorsPerCluster{0};
    std::atomic<std::uint32_t> FBytesPerSector{0};
    std::atomic<double> FStartTime{0};
    std::atomic<double> FEndTime{0};
    std::string FElapsed = "00:00:00";
    std::atomic<std::uint32_t> FClustersToMove{0};
    std::atomic<std::uint32_t> FClustersMoved{0};
    std::atomic<std::int32_t> FFileCount{0};
    std::atomic<std::int32_t> FDirCount{0};
    std::atomic<std::int32_t> FFragmentedDirs{0};
    std::atomic<std::int32_t> FFragmentedFiles{0};
    std::atomic<std::int32_t> FDefragmentedDirs{0};
    std::atomic<std::int32_t> FDefragmentedFiles{0};

private:
    // The kept copies' positions, found by FileName: the set holds positions only and
    // hashes the names where they are kept, so no name is copied for it.
    struct TByName {
        using is_transparent = void;
        const std::vector<FILE_INFO>* Files;
        std::u16string_view NameOf(std::size_t at) const { return (*Files)[at].FileName; }
        static std::u16string_view NameOf(std::u16string_view name) { return name; }
        template <typename T>
        std::size_t operator()(const T& key) const
        {
            return std::hash<std::u16string_view>{}(NameOf(key));
        }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const
        {
            return NameOf(a) == NameOf(b);
        }
    };

    TClock FClock;
    std::vector<FILE_INFO> FFiles;
    std::unordered_set<std::size_t, TByName, TByName> FIndex{0, TByName{&FFiles}, TByName{&FFiles}};
};

}  // namespace tidewell
