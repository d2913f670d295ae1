#pragma once
// What the command line shows of a volume: the status word as the volume list shows it,
// and the report as the report window shows it, as text and as JSON.

#include "engine/DefragReport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tidewell::cli {

/// "Analyzing 42%", "Pause", "Defragged", ... for engine state, command, method and progress.
std::string StatusText(uint8_t state, uint8_t command, uint8_t method, int progress);

/// "1023 B", "1KB", "1.00MB", "1.00GB".
std::string FormatReportSize(int64_t bytes);

/// The report of one volume after a job, as the report window presents it.
struct TReportView {
    std::string Volume;
    std::string FileSystem;
    bool Defragmented = false;  ///< the engine ended in state 5: show the "after" figure
    double FragmentationBefore = 0;
    double FragmentationAfter = 0;
    std::string Suggestion;     ///< only when not defragmented
    int32_t RequireDefrag = 0;  ///< the attention line's count
};

TReportView MakeReportView(const TDefragReport& report, const std::string& fileSystem, uint8_t state);

/// The report as text: figures, fragmentation, suggestion and the file list.
std::string ReportText(const TDefragReport& report, const TReportView& view);

/// The report as JSON.
nlohmann::json ReportJson(const TDefragReport& report, const TReportView& view, bool stopped);

}  // namespace tidewell::cli
