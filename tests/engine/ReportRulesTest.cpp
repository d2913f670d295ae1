// The report's presentation rules that the window and the command line share.
#include "engine/ReportRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tidewell {
namespace {

FILE_INFO Entry(const std::u16string& name, std::uint8_t status, std::uint32_t clusters, std::int64_t bytes = 0,
                std::uint32_t extents = 2) {
    FILE_INFO f;
    f.FileName = name;
    f.Status = status;
    f.Clusters = clusters;
    f.ExtentCount = extents;
    f.FileSize = bytes;
    return f;
}

// The unit is chosen from the exact byte count before anything is rounded. KB drops the fraction,
// so 1048575 bytes (1023.999 KB) print as 1023KB, while MB and GB round to two decimals, which is
// how one byte below a gigabyte becomes 1024.00MB.
TEST(ReportFormat, SizeBoundaries) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1KB"},
        {1048575, "1023KB"},
        {1048576, "1.00MB"},
        {1073741823, "1024.00MB"},  // rounded by the two-decimal pattern
        {1073741824, "1.00GB"},
        {5LL * 1073741824 + 536870912, "5.50GB"},
        {-1, "-1 B"},
        {-5000, "-5000 B"},  // a negative count prints in bytes
    };
    for (const auto& row : rows) EXPECT_EQ(FormatReportSize(row.bytes), row.text) << row.bytes;
    EXPECT_EQ(FormatReportSize(1048576, ','), "1,00MB");
}

TEST(ReportFormat, PercentAndTime) {
    EXPECT_EQ(FormatReportPercent(0), "0.00%");
    // Rounded, not cut, to two decimals: cutting would give 12,34.
    EXPECT_EQ(FormatReportPercent(12.345678, ','), "12,35%");
    EXPECT_EQ(FormatReportTime(0), "");
    // Times count days, with the time of day in the fraction: .5 is noon, and 61 of the day's
    // 86400 seconds add one minute and one second. Zero, above, gives an empty text instead of
    // midnight.
    EXPECT_EQ(FormatReportTime(45000.5 + 61.0 / 86400.0), "12:01:01");
}

// A first argument above 10 decides alone: 11 gives DefragOnly although the second argument equals
// now. At 10, the distance between the two times decides: 0.99 of a day needs nothing, and at
// exactly 1.0 the answer becomes DefragAndOptimize.
TEST(ReportFormat, SuggestionHasThreeOutcomes) {
    const double now = 46000.75;
    EXPECT_EQ(ChooseSuggestion(11, now, now), TSuggestion::DefragOnly);
    EXPECT_EQ(ChooseSuggestion(10, now - 0.99, now), TSuggestion::NotNeedDefrag);
    EXPECT_EQ(ChooseSuggestion(10, now + 0.5, now), TSuggestion::NotNeedDefrag);  // absolute difference
    EXPECT_EQ(ChooseSuggestion(0, now - 1.0, now), TSuggestion::DefragAndOptimize);
    EXPECT_EQ(ChooseSuggestion(0, 0, now), TSuggestion::DefragAndOptimize);  // never optimised
    EXPECT_EQ(SuggestionText(TSuggestion::DefragOnly).Default, "Defrag Only");
    EXPECT_EQ(SuggestionText(TSuggestion::NotNeedDefrag).Default, "Not need to defrag");
    EXPECT_EQ(SuggestionText(TSuggestion::DefragAndOptimize).Default, "Defrag & Optimize");
}

TEST(ReportFormat, AttentionFillsOnlyTheCount) {
    EXPECT_EQ(AttentionText(DefaultTexts(), 47), "47 files require defragmention");
    // A lookup may return any text, so it must not reach printf as a format, which would read
    // arguments nobody passed. Only the first %d becomes 3; %s, the second %d and the lone % stay,
    // and %% shrinks to %.
    const TTextLookup hostile = [](std::string_view, std::string_view, std::string_view) { return std::string("%s %d %d %% %"); };
    EXPECT_EQ(AttentionText(hostile, 3), "%s 3 %d % %");
}

TEST(ReportFigures, DivisorIsTheClusterCountPlusOne) {
    TDefragReport empty;
    // The plus one keeps a report without clusters from dividing by zero: 0 / 1 prints as 0.00%.
    const TReportFigures none = ComputeReportFigures(empty);
    EXPECT_EQ(FormatReportPercent(none.Before), "0.00%");

    TDefragReport report;
    report.FTotalClusters = 999;  // divisor 1000
    report.AddFile(Entry(u"C:\\a", FS_FRAGMENTED, 60));
    report.AddFile(Entry(u"C:\\b", FS_FRAGMENTED, 50));
    // A second entry for the same path does not add to the first: b's 50 clusters count once in
    // AllClusters (60 + 50) and, now defragmented, no longer in RemainingClusters. Over 1000 that
    // is 11% before and 6% after.
    report.AddFile(Entry(u"C:\\b", FS_DEFRAGMENTED, 50));
    const TReportFigures f = ComputeReportFigures(report);
    EXPECT_EQ(f.AllClusters, 110u);
    EXPECT_EQ(f.RemainingClusters, 60u);
    EXPECT_DOUBLE_EQ(f.Before, 11.0);
    EXPECT_DOUBLE_EQ(f.After, 6.0);
    EXPECT_EQ(f.WholePercent, 11);
    EXPECT_EQ(f.RequireDefrag, 1);
    // 110 of 1,100 clusters: 9.99..%, which the whole-number rule reads as 9.
    report.FTotalClusters = 1100;
    EXPECT_EQ(ComputeReportFigures(report).WholePercent, 9);
}

TEST(ReportRows, ColumnsAndEmptyResultForUnknownStatus) {
    TDefragReport report;
    report.AddFile(Entry(u"C:\\dir\\file.txt", FS_FRAGMENTED, 3));
    report.AddFile(Entry(u"C:\\dir\\", FS_UNMOVABLE, 3));
    // Statuses 6 and 0 have no result word. Result is still dereferenced below, so it has to point
    // to an empty text and not be null.
    report.AddFile(Entry(u"loose", 6, 3));
    report.AddFile(Entry(u"C:\\x", 0, 3));
    TReportRows rows(report, DefaultTexts());
    ASSERT_EQ(rows.Rows().size(), 4u);
    EXPECT_EQ(rows.Rows()[0].Name, u"file.txt");
    EXPECT_EQ(rows.Rows()[0].Folder, u"C:\\dir\\");
    EXPECT_EQ(*rows.Rows()[0].Result, "Analyzed");
    EXPECT_EQ(rows.Rows()[1].Name, u"C:\\dir\\");  // empty name part: the whole path
    EXPECT_EQ(*rows.Rows()[1].Result, "Unmovable");
    EXPECT_EQ(rows.Rows()[2].Folder, u"");
    EXPECT_EQ(*rows.Rows()[2].Result, "");
    EXPECT_EQ(*rows.Rows()[3].Result, "");
}

TEST(ReportRows, PumpRunsBeforeTheFirstRowAndEveryHundred) {
    TDefragReport report;
    // The digit i % 10 followed by i / 10 + 1 letters makes each path different (12 gives f2xx),
    // so no entry falls together with another and 250 rows remain.
    for (int i = 0; i < 250; ++i)
        report.AddFile(
            Entry(u"C:\\f" + std::u16string(1, char16_t(u'0' + i % 10)) + std::u16string(i / 10 + 1, u'x'), FS_FRAGMENTED, 1));
    int pumps = 0;
    TReportRows rows(report, DefaultTexts(), [&] { ++pumps; });
    EXPECT_EQ(rows.Rows().size(), 250u);
    EXPECT_EQ(pumps, 3);  // before rows 0, 100 and 200
}

TDefragReport& ReportOf(std::size_t count, TDefragReport& report) {
    for (std::size_t i = 0; i < count; ++i) {
        // Folders in report order: a descending sort reverses them.
        std::u16string number = std::u16string();
        // Digits go in from last to first. The exit test follows the insert, so 0 still yields one
        // digit. Padding to five then makes text order equal number order; unpadded, 10 would sort
        // before 9.
        for (std::size_t v = i;; v /= 10) {
            number.insert(number.begin(), char16_t(u'0' + v % 10));
            if (v < 10) break;
        }
        while (number.size() < 5) number.insert(number.begin(), u'0');
        report.AddFile(Entry(u"C:\\d" + number + u"\\f", FS_FRAGMENTED, 1));
    }
    return report;
}

// With 4999 rows the list opens sorted by path, descending, and the state records it; with 5000
// both rows and state are left alone. The starting state differs from the opening one in both
// fields, so a missed or unwanted write shows.
TEST(ReportRows, OpeningOrderDependsOnTheRowCount) {
    TDefragReport below, at;
    TReportRows small(ReportOf(4999, below), DefaultTexts());
    TReportSortState state{rcFragment, false};
    EXPECT_TRUE(small.SortForOpening(state));
    EXPECT_EQ(state.Column, rcPath);
    EXPECT_TRUE(state.Descending);
    EXPECT_EQ(small.Rows().front().Folder, u"C:\\d04998\\");
    EXPECT_EQ(small.Rows().back().Folder, u"C:\\d00000\\");

    TReportRows large(ReportOf(5000, at), DefaultTexts());
    TReportSortState untouched{rcFragment, false};
    EXPECT_FALSE(large.SortForOpening(untouched));
    EXPECT_EQ(untouched.Column, rcFragment);
    EXPECT_EQ(large.Rows().front().Folder, u"C:\\d00000\\");
    EXPECT_EQ(large.Rows().back().Folder, u"C:\\d04999\\");
}

TEST(ReportRows, SizeSortsByClustersAndTextsIgnoreCase) {
    TDefragReport report;
    // Bytes and clusters disagree, as for a compressed or sparse file.
    report.AddFile(Entry(u"C:\\B\\big-bytes", FS_DEFRAGMENTED, 2, 900000, 3));
    report.AddFile(Entry(u"C:\\a\\many-clusters", FS_FRAGMENTED, 50, 1000, 2));
    report.AddFile(Entry(u"C:\\c\\Middle", FS_NO_SPACE, 10, 5000, 4));
    TReportRows rows(report, DefaultTexts());
    auto names = [&] {
        std::u16string out;
        for (const TReportRow& r : rows.Rows()) out.append(r.Name).append(u",");
        return out;
    };
    // Size follows the clusters 2, 10, 50 and fragment the extents 2, 3, 4. Ignoring case puts
    // folder a before B and many-clusters before Middle; comparing character codes would reverse
    // both.
    const struct {
        int column;
        bool descending;
        std::u16string order;
    } cases[] = {
        {rcSize, false, u"big-bytes,Middle,many-clusters,"},
        {rcSize, true, u"many-clusters,Middle,big-bytes,"},
        {rcFragment, false, u"many-clusters,big-bytes,Middle,"},
        {rcFileName, false, u"big-bytes,many-clusters,Middle,"},
        {rcPath, false, u"many-clusters,big-bytes,Middle,"},
        {rcResult, false, u"many-clusters,big-bytes,Middle,"},  // Analyzed, Defragged, NoSpace
    };
    for (const auto& c : cases) {
        rows.Sort(c.column, c.descending);
        EXPECT_EQ(names(), c.order) << c.column << (c.descending ? " desc" : " asc");
    }
}

// The text columns are sorted group by group; the order must be the stable sort by the
// list's comparison: ties (names equal but for case, a folder met again further down) kept
// in the order they stood, in both directions, after other sorts as well as at the start.
TEST(ReportRows, TextSortsAreStableSortsByTheComparison) {
    TDefragReport report;
    const std::u16string folders[] = {u"C:\\a\\", u"C:\\A\\", u"C:\\ab\\", u"C:\\b\\", u"C:\\",
                                      u"C:\\\u00e9\\", u"C:\\a\\b\\"};
    const std::u16string names[] = {u"x", u"X", u"x.txt", u"Y", u"xy", u"\u00c9", u"\u00e9"};
    std::uint32_t seed = 7;
    for (int i = 0; i < 400; ++i) {
        // Unsigned overflow wraps, so this fixed seed yields the same 400 rows on each run. Seven
        // folders and seven names allow 49 pairs at most, so many rows tie once the running number
        // is cut off.
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t f = (seed >> 8) % 7, n = (seed >> 16) % 7;
        // A running number keeps every path distinct, so the report keeps every row.
        const std::u16string number{char16_t(u'0' + i / 100), char16_t(u'0' + i / 10 % 10), char16_t(u'0' + i % 10)};
        report.AddFile(Entry(folders[f] + names[n] + number, FS_FRAGMENTED, 1 + seed % 5));
    }
    ASSERT_EQ(report.Files().size(), 400u);
    // The names differ only in the running number, so sort by a name without it as well.
    TReportRows rows(report, DefaultTexts());
    // Name is a view, so only the row's window gets shorter; the text it points into keeps its
    // number.
    for (TReportRow& r : rows.Rows()) r.Name.remove_suffix(3);
    const struct {
        int column;
        bool descending;
    } steps[] = {{rcPath, true}, {rcFileName, false}, {rcSize, false}, {rcPath, false},
                 {rcFileName, true}, {rcFragment, true}, {rcPath, true}};
    for (const auto& step : steps) {
        // Copied before the sort, so both sorts start from the same order. The rows are not reset
        // between steps, so each step inherits its ties as the previous one left them.
        std::vector<TReportRow> reference = rows.Rows();
        std::stable_sort(reference.begin(), reference.end(), [&](const TReportRow& a, const TReportRow& b) {
            return CompareReportRows(a, b, step.column, step.descending) < 0;
        });
        rows.Sort(step.column, step.descending);
        ASSERT_EQ(rows.Rows().size(), reference.size());
        for (std::size_t i = 0; i < reference.size(); ++i) {
            // Entry tells tied rows apart; equal names and folders would not reveal two that
            // changed places.
            ASSERT_EQ(rows.Rows()[i].Entry, reference[i].Entry) << "row " << i << ", column " << step.column;
            EXPECT_EQ(rows.Rows()[i].Name, reference[i].Name);
            EXPECT_EQ(rows.Rows()[i].Folder, reference[i].Folder);
        }
    }
}

TEST(ReportSort, FirstClickAfterOpeningSortsAscending) {
    TReportSortState state;
    TDefragReport report;
    TReportRows rows(ReportOf(3, report), DefaultTexts());
    ASSERT_TRUE(rows.SortForOpening(state));
    for (int column = 0; column < kReportColumnCount; ++column) {
        // Each column starts from a copy of the opening state, path descending. Path itself
        // becomes ascending by flipping, another column by being newly chosen; the second click
        // flips either.
        TReportSortState s = state;
        ClickReportColumn(s, column);
        EXPECT_EQ(s.Column, column);
        EXPECT_FALSE(s.Descending) << column;
        ClickReportColumn(s, column);
        EXPECT_TRUE(s.Descending);
    }
}

}  // namespace
}  // namespace tidewell
