#pragma once
// The engine's shared vocabulary: the run and file records, the per-file outcome codes,
// the engine state codes, the method codes, and the exception that ends an operation.

#include "map/Extent.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

/// One file or directory as the engine sees it. A copy owns its own name and extent array.
struct FILE_INFO {
    /// Full path beginning with the drive name and a backslash; empty until known.
    std::u16string FileName;
    std::int64_t RecordNumber = 0;  ///< NTFS file record number; unused on FAT32
    std::uint8_t Status = 0;        ///< a TFileStatus code
    std::uint32_t Reserved = 0;
    /// Clusters of runs without a location on the volume (sparse or compressed runs).
    std::int32_t VirtualClusters = 0;
    std::uint32_t Clusters = 0;     ///< sum of the lengths in Extents
    std::uint32_t ExtentCount = 0;  ///< entries in Extents
    /// The runs in file order, physically adjacent runs merged.
    std::vector<EXTENT> Extents;
    std::int64_t FileSize = 0;
    bool Frequent = false;
    bool Directory = false;

    /// Two or more extents, whatever their lengths.
    bool IsFragmented() const { return ExtentCount >= 2; }
};

/// Outcome of a file (FILE_INFO::Status). Code 5 is not used.
enum TFileStatus : std::uint8_t {
    FS_NONE = 0,
    FS_FRAGMENTED = 1,     ///< "Analyzed"
    FS_DEFRAGMENTED = 2,   ///< "Defragged"
    FS_NO_SPACE = 3,       ///< "NoSpace"
    FS_UNMOVABLE = 4,      ///< "Unmovable"
    FS_TARGET_IN_USE = 6,  ///< transient: the move's target clusters were in use
};

/// The engine's state byte. 2, 5 and 6 are the idle states in which a worker takes a job.
enum TEngineState : std::uint8_t {
    esAnalyzing = 0,
    esAnalyzePaused = 1,
    esAnalyzed = 2,
    esDefragging = 3,
    esDefragPaused = 4,
    esDefragged = 5,
    esIdle = 6,
    esStopping = 7,
};

/// The method byte passed to Analyze and Defrag.
enum TDefragMethod : std::uint8_t {
    dmAnalyzeOnly = 0,
    dmDefrag = 1,
    dmPaintOnly = 2,
    dmDefragOptimize = 3,  ///< defragment and optimise, zone from the volume histogram
    dmFastOptimize = 4,    ///< zone from the cluster map's blocks
    dmDeepOptimize = 5,    ///< zone from the volume histogram
};

constexpr bool IsFileStatus(unsigned code)
{
    return code <= 6 && code != 5;
}
constexpr bool IsEngineState(unsigned code)
{
    return code <= esStopping;
}
constexpr bool IsDefragMethod(unsigned code)
{
    return code <= dmDeepOptimize;
}
/// States in which a worker accepts a new job.
constexpr bool IsIdleState(unsigned code)
{
    return code == esAnalyzed || code == esDefragged || code == esIdle;
}

/// The word the report shows for a status: "Analyzed", "Defragged", "NoSpace",
/// "Unmovable", or an empty text for the codes that are never reported.
std::string_view StatusWord(std::uint8_t status);

/// A failure that ends an engine operation, carrying its fixed English text.
class EDefragError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tidewell
