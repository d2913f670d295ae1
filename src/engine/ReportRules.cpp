/*
 * Computes the report list's figures, rows and order from a TDefragReport's entries. TReportRows
 * splits each path, pairs it with a status word and sorts through CompareReportRows. Rows point at
 * the report's FILE_INFO entries and at the words inside TReportRows, so the report must outlive
 * them and its file list must stay unchanged. Header clicks and the opening sort record column and
 * direction in a TReportSortState, of which ReportSortState keeps one for the process.
 */
#include "engine/ReportRules.h"

#include <algorithm>
#include <type_traits>

namespace tidewell {

namespace {

template <typename Char>
Char FoldAscii(Char c)
{
    return (c >= Char('A') && c <= Char('Z')) ? Char(c - Char('A') + Char('a')) : c;
}

template <typename View>
int CompareFolded(View a, View b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        using Unit = std::make_unsigned_t<typename View::value_type>;
        // The unsigned cast puts code units above 127 after ASCII; where char is signed, UTF-8
        // bytes would otherwise be negative and come first.
        const Unit x = FoldAscii(static_cast<Unit>(a[i]));
        const Unit y = FoldAscii(static_cast<Unit>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When one text is the beginning of the other, the shorter comes first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int Sign(std::int64_t v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

TReportFigures ComputeReportFigures(const TDefragReport& report)
{
    TReportFigures f;
    for (const FILE_INFO& file : report.Files()) {
        f.AllClusters += file.Clusters;
        if (file.Status != FS_DEFRAGMENTED)
            f.RemainingClusters += file.Clusters;
    }
    // The divisor is the cluster count plus one, so an empty volume reads 0.00%.
    const std::uint64_t total = std::uint64_t(report.FTotalClusters.load(std::memory_order_relaxed)) + 1;
    f.Before = static_cast<double>(f.AllClusters) * 100.0 / static_cast<double>(total);
    f.After = static_cast<double>(f.RemainingClusters) * 100.0 / static_cast<double>(total);
    // Integer division drops the fraction: 109 clusters on a volume of 999 give 10900 / 1000 = 10,
    // although Before is 10.9.
    f.WholePercent = static_cast<std::int64_t>(f.AllClusters * 100 / total);
    f.RequireDefrag = report.FragmentedStill();
    return f;
}

TReportPathParts SplitReportPath(const std::u16string& path)
{
    const std::size_t cut = path.find_last_of(u'\\');
    if (cut == std::u16string::npos)
        return {path, u""};
    // "C:\a\b.txt" splits into "b.txt" and "C:\a\", while "C:\a\" has nothing after the cut and
    // gets the whole path as its name.
    TReportPathParts parts{path.substr(cut + 1), path.substr(0, cut + 1)};
    if (parts.Name.empty())
        parts.Name = path;
    return parts;
}

TReportSortState& ReportSortState()
{
    static TReportSortState state;
    return state;
}

void ClickReportColumn(TReportSortState& state, int column)
{
    // The flip does not depend on which column was clicked, so a newly chosen column starts in the
    // opposite of the last direction.
    state.Descending = !state.Descending;
    state.Column = column;
}

int CompareReportText(std::u16string_view a, std::u16string_view b)
{
    return CompareFolded(a, b);
}
int CompareReportText(std::string_view a, std::string_view b)
{
    return CompareFolded(a, b);
}

int CompareReportRows(const TReportRow& a, const TReportRow& b, int column, bool descending)
{
    int result = 0;
    switch (column) {
    case rcFileName: result = CompareReportText(a.Name, b.Name); break;
    // Widening to signed 64 bits keeps the difference of two counts from wrapping when b has more.
    case rcFragment: result = Sign(std::int64_t(a.Entry->ExtentCount) - std::int64_t(b.Entry->ExtentCount)); break;
    // The size column orders by clusters occupied, not by the bytes it shows.
    case rcSize: result = Sign(std::int64_t(a.Entry->Clusters) - std::int64_t(b.Entry->Clusters)); break;
    case rcPath: result = CompareReportText(a.Folder, b.Folder); break;
    case rcResult: result = CompareReportText(*a.Result, *b.Result); break;
    default: break;
    }
    // Equal rows stay 0 in both directions, so the stable sort keeps their earlier order even when
    // descending.
    return descending ? -result : result;
}

TReportRows::TReportRows(const TDefragReport& report, const TTextLookup& texts, const std::function<void()>& pump)
{
    // FWords[0] stays empty and serves any status outside this range.
    for (std::uint8_t status = FS_FRAGMENTED; status <= FS_UNMOVABLE; ++status) {
        const TTextKey key = ResultWordKey(status);
        FWords[status] = texts(key.Section, key.Key, key.Default);
    }
    const std::vector<FILE_INFO>& files = report.Files();
    FRows.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The files reference and the row pointers stay in use across this call, so nothing the
        // pump runs may change the report's entries.
        if (pump && i % kReportPumpRows == 0)
            pump();
        const FILE_INFO& file = files[i];
        TReportPathParts parts = SplitReportPath(file.FileName);
        const std::uint8_t status = file.Status;
        const std::string* word = status >= FS_FRAGMENTED && status <= FS_UNMOVABLE ? &FWords[status] : &FWords[0];
        FRows.push_back(TReportRow{&file, std::move(parts.Name), std::move(parts.Folder), word});
    }
}

void TReportRows::Sort(int column, bool descending)
{
    std::stable_sort(FRows.begin(), FRows.end(), [column, descending](const TReportRow& a, const TReportRow& b) {
        return CompareReportRows(a, b, column, descending) < 0;
    });
}

bool TReportRows::SortForOpening(TReportSortState& state)
{
    if (FRows.size() >= kReportSortLimit)
        return false;
    state.Column = rcPath;
    state.Descending = true;
    Sort(state.Column, state.Descending);
    return true;
}

}  // namespace tidewell
