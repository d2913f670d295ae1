/*
 * Turns a defragmentation report into what its list shows: summary figures, rows and their order.
 * Building the rows splits each entry's path into name and folder and attaches a status word;
 * sorting then rearranges those rows without touching the report. The rows hold pointers and views
 * into the report's entries, so the report must outlive them and its file list must stay
 * unchanged. Both sorting routes rest on the same ASCII-folded text comparison, and the column and
 * direction last chosen live in one state shared across lists.
 */
#include "engine/ReportRules.h"

#include <algorithm>
#include <unordered_map>
#include <type_traits>

namespace tidewell {

namespace {

template <typename Char>
Char FoldAscii(Char c)
{
    // Only A to Z change; accented letters and the bytes of multi-byte UTF-8 characters pass
    // through, so they stay case-sensitive.
    return (c >= Char('A') && c <= Char('Z')) ? Char(c - Char('A') + Char('a')) : c;
}

template <typename View>
int CompareFolded(View a, View b)
{
    const std::size_t n = std::min(a.size(), b.size());
    // Units are compared unsigned: with a signed char, UTF-8 bytes from 0x80 up would sort before
    // ASCII. When one text is the beginning of the other, the shorter comes first.
    for (std::size_t i = 0; i < n; ++i) {
        using Unit = std::make_unsigned_t<typename View::value_type>;
        const Unit x = FoldAscii(static_cast<Unit>(a[i]));
        const Unit y = FoldAscii(static_cast<Unit>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Reduces a 64-bit difference to -1, 0 or 1, since narrowing it to int could lose its sign.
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
    // Integer division drops the fraction: 109 listed clusters on a volume of 999 give 10900 /
    // 1000 = 10, while Before is 10.9.
    f.WholePercent = static_cast<std::int64_t>(f.AllClusters * 100 / total);
    f.RequireDefrag = report.FragmentedStill();
    return f;
}

// "C:\dir\a.txt" gives "a.txt" and "C:\dir\"; "C:\dir\" has nothing after its last backslash, so
// the name is the whole path. The results are views, valid only as long as the caller's text.
TReportPathParts SplitReportPath(std::u16string_view path)
{
    const std::size_t cut = path.find_last_of(u'\\');
    if (cut == std::u16string_view::npos)
        return {path, u""};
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
    case rcFragment: result = Sign(std::int64_t(a.Entry->ExtentCount) - std::int64_t(b.Entry->ExtentCount)); break;
    // The size column orders by clusters occupied, not by the bytes it shows.
    case rcSize: result = Sign(std::int64_t(a.Entry->Clusters) - std::int64_t(b.Entry->Clusters)); break;
    case rcPath: result = CompareReportText(a.Folder, b.Folder); break;
    case rcResult: result = CompareReportText(*a.Result, *b.Result); break;
    // An unknown column makes all rows equal, so the stable sort leaves their order alone.
    default: break;
    }
    return descending ? -result : result;
}

TReportRows::TReportRows(const TDefragReport& report, const TTextLookup& texts, const std::function<void()>& pump)
{
    // The words are looked up before any row is built because rows keep pointers into FWords. Slot
    // 0 serves statuses outside this range.
    for (std::uint8_t status = FS_FRAGMENTED; status <= FS_UNMOVABLE; ++status) {
        const TTextKey key = ResultWordKey(status);
        FWords[status] = texts(key.Section, key.Key, key.Default);
    }
    const std::vector<FILE_INFO>& files = report.Files();
    FRows.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Runs at rows 0, 100, 200 and so on: 250 rows give three calls. The pump must not alter
        // the report's files, which this loop is still reading.
        if (pump && i % kReportPumpRows == 0)
            pump();
        const FILE_INFO& file = files[i];
        const TReportPathParts parts = SplitReportPath(file.FileName);
        const std::uint8_t status = file.Status;
        const std::string* word = status >= FS_FRAGMENTED && status <= FS_UNMOVABLE ? &FWords[status] : &FWords[0];
        FRows.push_back(TReportRow{&file, parts.Name, parts.Folder, word});
    }
}

void TReportRows::Sort(int column, bool descending)
{
    if (column == rcFileName || column == rcPath) {
        SortByText(column, descending);
        return;
    }
    std::stable_sort(FRows.begin(), FRows.end(), [column, descending](const TReportRow& a, const TReportRow& b) {
        return CompareReportRows(a, b, column, descending) < 0;
    });
}

void TReportRows::SortByText(int column, bool descending)
{
    // Rows with equal texts (case folded) form a group: the folder column has a few groups
    // of many rows. The groups are put in order, and the rows then placed group by group,
    // each group in its rows' present order: the order a stable sort gives, with a text
    // comparison per group instead of several per row.
    const auto text = [column](const TReportRow& r) -> std::u16string_view {
        return column == rcPath ? r.Folder : r.Name;
    };
    const std::size_t n = FRows.size();
    std::vector<std::uint32_t> group(n);
    std::vector<std::size_t> example;  // a row of each group
    std::unordered_map<std::u16string, std::uint32_t> groups;
    std::u16string folded;
    for (std::size_t i = 0; i < n; ++i) {
        // Neighbours often share their folder: those need no look-up.
        if (i > 0 && CompareReportText(text(FRows[i]), text(FRows[i - 1])) == 0) {
            group[i] = group[i - 1];
            continue;
        }
        const std::u16string_view t = text(FRows[i]);
        // The key must be folded exactly as CompareReportText folds, or equal texts could land in
        // separate groups. The buffer is reused from row to row.
        folded.resize(t.size());
        std::transform(t.begin(), t.end(), folded.begin(), [](char16_t c) { return FoldAscii(c); });
        // The next free number is offered and taken only if the text is new, so group g always has
        // its sample row at example[g].
        const auto [at, added] = groups.try_emplace(folded, static_cast<std::uint32_t>(example.size()));
        if (added)
            example.push_back(i);
        group[i] = at->second;
    }
    std::vector<std::uint32_t> order(example.size());
    for (std::uint32_t g = 0; g < order.size(); ++g)
        order[g] = g;
    // Texts of different groups never compare equal, so this order is the only one.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = CompareReportText(text(FRows[example[a]]), text(FRows[example[b]]));
        return descending ? c > 0 : c < 0;
    });
    // The inverse of order: if order is {2, 0, 1}, group 2 comes first and rank is {1, 2, 0}.
    std::vector<std::uint32_t> rank(order.size());
    for (std::uint32_t k = 0; k < order.size(); ++k)
        rank[order[k]] = k;
    // Where each group's rows start in the sorted list.
    std::vector<std::size_t> start(order.size() + 1, 0);
    // Counts go one slot higher so that the running sum yields starting positions: group sizes 3,
    // 1, 2 give {0, 3, 1, 2}, then {0, 3, 4, 6}.
    for (std::size_t i = 0; i < n; ++i)
        ++start[rank[group[i]] + 1];
    for (std::size_t k = 1; k < start.size(); ++k)
        start[k] += start[k - 1];
    std::vector<TReportRow> sorted(n);
    // Taking rows in present order and advancing the group's start after each one is what keeps
    // the sort stable.
    for (std::size_t i = 0; i < n; ++i)
        sorted[start[rank[group[i]]]++] = std::move(FRows[i]);
    FRows = std::move(sorted);
}

bool TReportRows::SortForOpening(TReportSortState& state)
{
    // A long list returns before the state is touched, so the state then still holds its earlier
    // column and direction.
    if (FRows.size() >= kReportSortLimit)
        return false;
    state.Column = rcPath;
    state.Descending = true;
    Sort(state.Column, state.Descending);
    return true;
}

}  // namespace tidewell
