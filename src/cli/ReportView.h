#pragma once
// What the command line shows of a volume: the status word as the volume list shows it,
// and the report as the report window shows it, as text and as JSON.

#include "engine/DefragReport.h"
#include "engine/ReportRules.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ostream>
#include <string>

namespace tidewell::cli {

/// "Analyzing 42%", "Pause", "Defragged", ... for engine state, command, method and progress.
std::string StatusText(uint8_t state, uint8_t command, uint8_t method, int progress);

/// "1023 B", "1KB", "1.00MB", "1.00GB" (the report window's format).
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
    std::string Attention;      ///< the attention line
};

/// The figures, attention line and suggestion by the rules the report window follows, with
/// the words of `texts` and the drive's last optimisation time (0: never).
TReportView MakeReportView(const TDefragReport& report, const std::string& fileSystem, uint8_t state,
                           const TTextLookup& texts, double optimizeTime, double now);

/// The report as text: figures, fragmentation, suggestion and the file list in the order
/// the report window opens it.
std::string ReportText(const TDefragReport& report, const TReportView& view, const TTextLookup& texts);
/// The same text written to `out` line by line, without holding it all.
void WriteReportText(std::ostream& out, const TDefragReport& report, const TReportView& view, const TTextLookup& texts);

/// The report as JSON.
nlohmann::json ReportJson(const TDefragReport& report, const TReportView& view, bool stopped);
/// ReportJson(...).dump(2), written without building the entries as a document.
std::string ReportJsonText(const TDefragReport& report, const TReportView& view, bool stopped);
/// The same text written to `out` entry by entry, without holding it all.
void WriteReportJson(std::ostream& out, const TDefragReport& report, const TReportView& view, bool stopped);

}  // namespace tidewell::cli
