#pragma once
// The report list's rules shared by the report window and the command line: the figures
// computed from the entries, the rows with their columns, and the sort order.

#include "engine/DefragReport.h"
#include "engine/ReportFormat.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

/// The figures that the report computes from its entries.
struct TReportFigures {
    std::uint64_t AllClusters = 0;        ///< clusters of every listed entry
    std::uint64_t RemainingClusters = 0;  ///< clusters of the entries not defragmented
    double Before = 0;                    ///< AllClusters x 100 / (total clusters + 1)
    double After = 0;                     ///< RemainingClusters x 100 / (total clusters + 1)
    std::int64_t WholePercent = 0;        ///< Before, truncated in whole numbers
    std::int32_t RequireDefrag = 0;       ///< fragmented entries still left
};
TReportFigures ComputeReportFigures(const TDefragReport& report);

/// A full path split as the list shows it: the name without its folder (the whole path when
/// the name part is empty) and the folder with its trailing backslash. Both are parts of
/// the path given.
struct TReportPathParts {
    std::u16string_view Name;
    std::u16string_view Folder;
};
TReportPathParts SplitReportPath(std::u16string_view path);

/// One row of the report list, pointing at the entry it was built from.
struct TReportRow {
    const FILE_INFO* Entry = nullptr;
    std::u16string_view Name;  ///< parts of the entry's FileName
    std::u16string_view Folder;
    const std::string* Result = nullptr;  ///< the status word, UTF-8, owned by TReportRows
};

/// The five columns of the list.
enum TReportColumn : int { rcFileName = 0, rcFragment = 1, rcSize = 2, rcPath = 3, rcResult = 4 };
inline constexpr int kReportColumnCount = 5;

/// The sort state shared by every report list of the process.
struct TReportSortState {
    int Column = rcFileName;
    bool Descending = false;
};
TReportSortState& ReportSortState();
/// A click on a column header: the direction flips and the column becomes the sort column.
/// The list opens with "descending" set, so the first click sorts ascending.
void ClickReportColumn(TReportSortState& state, int column);

/// Case-insensitive order of two texts (ASCII letters folded, otherwise by code unit).
int CompareReportText(std::u16string_view a, std::u16string_view b);
int CompareReportText(std::string_view a, std::string_view b);
/// The list's comparison: name, fragments, clusters (not bytes), folder or result word,
/// negated when descending.
int CompareReportRows(const TReportRow& a, const TReportRow& b, int column, bool descending);

/// The rows of a report in report order, with the words of the current language.
class TReportRows {
public:
    /// `pump`, when given, runs before the first row and after every 100 rows, so that a
    /// window stays responsive while a long list is built.
    TReportRows(const TDefragReport& report, const TTextLookup& texts, const std::function<void()>& pump = {});
    TReportRows(const TReportRows&) = delete;
    TReportRows& operator=(const TReportRows&) = delete;

    std::vector<TReportRow>& Rows() { return FRows; }
    const std::vector<TReportRow>& Rows() const { return FRows; }
    /// Sorts by the column (a stable sort), as CompareReportRows orders.
    void Sort(int column, bool descending);
    /// The opening order: by folder, descending, under 5,000 rows; report order otherwise.
    /// Sets the shared sort state when it sorts. Returns whether it sorted.
    bool SortForOpening(TReportSortState& state);

private:
    void SortByText(int column, bool descending);

    std::string FWords[5];
    std::vector<TReportRow> FRows;
};

}  // namespace tidewell
