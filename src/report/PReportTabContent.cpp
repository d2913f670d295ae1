/*
 * Builds the report frame's widgets once in the constructor, loads one volume's figures into them
 * in Fill and positions them in FrameCanResize. Fill turns the report into label texts and into
 * sorted rows that it hands to the list model, and ends with a layout pass because the new texts
 * have new widths. FDefragged, set at the start of Fill, decides whether the second percentage or
 * the suggestion is shown and how much height the list gets. Header clicks and Fill sort by the
 * same state from ReportSortState, so a click also sets the order in which a later Fill opens its
 * list.
 */
#include "report/PReportTabContent.h"

#include "components/PImageNote.h"
#include "components/PImageRect.h"
#include "report/ReportListModel.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QTableView>

namespace tidewell {

namespace {

// Controls of the figures block, in design order: title name, title text, value name.
struct TPair {
    // Becomes the label's object name, and TranslateReportForm adds ".Caption" to it for the
    // lookup: "DiskSizeTitle" is looked up as "DiskSizeTitle.Caption".
    const char* Title;
    const char* Text;
    const char* Value;
};
// The position in this table is also the index into FTitles and FValues. A new row needs a
// matching TPairIndex entry and a change to each 14 in the arrays and loops.
constexpr TPair kPairs[14] = {
    {"VersionTitle", "Norvane Tidewell Version:", "Labelxx"},
    {"DiskSizeTitle", "Disk Size:", "LabelDiskSize"},
    {"DiskFreeSizeTitle", "Free Size:", "LabelDiskFreeSize"},
    {"ClustersTitle", "Clusters:", "LabelClusters"},
    {"SectorsPerClusterTitle", "Sectors Per Cluster:", "LabelsectorsPerCluster"},
    {"BytesPerSectorTitle", "Bytes Per Sector:", "LabelBytesPerSector"},
    {"StartTimeTitle", "Start Defragmentation At:", "LabelStartTime"},
    {"EndTimeTitle", "Complete Defragmentation At:", "LabelEndTime"},
    {"ElapsedTimeTitle", "ElapsedTime:", "LabelEclipseTime"},
    {"TotalFilesDirsTitle", "Total Files/Dirs:", "LabelTotalFilesDirs"},
    {"FragmentedFilesTitle", "Fragmented File Count:", "LabelFragmentedFiles"},
    {"DefragmentedFilesTitle", "Defraged File Count:", "LabelDefragedFiles"},
    {"FragmentionBTitle", "Fragmentation Before:", "FragmentionBContent"},
    {"FragmentionATitle", "Fragmentation After:", "FragmentionAContent"},
};
// Must keep the order of kPairs, since Fill writes values by these names. The constructor spaces
// rows evenly while the index is below piBefore, so piBefore and piAfter have to stay last.
enum TPairIndex {
    piVersion,
    piDiskSize,
    piFree,
    piClusters,
    piSectors,
    piBytes,
    piStart,
    piEnd,
    piElapsed,
    piTotal,
    piFragmented,
    piDefragmented,
    piBefore,
    piAfter
};
// The banner covers the first six rows, so the visible summary starts at the start time.
constexpr int kHiddenPairs = 6;
constexpr int kAttentionImageSize = 38;
constexpr int kAttentionImageLeft = 14;
constexpr int kSuggestionImageSize = 16;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TReportContent::TReportContent(QWidget* parent) : QFrame(parent) {
    setObjectName("ReportContent");
    // The window's translation reads this frame's texts from a section of its own.
    setProperty("translateSection", true);
    // The child widgets do not exist yet. Qt holds back the resize event of a hidden widget until
    // it is about to be shown, so FrameCanResize does not run here on null pointers.
    resize(kDesignWidth, kDesignHeight);
    for (int i = 0; i < 14; ++i) {
        FTitles[i] = Label(kPairs[i].Title, kPairs[i].Text);
        FTitles[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        FValues[i] = Label(kPairs[i].Value, "");
        // Start time, index 6, lands at 16 + 6 * 16 = 112 and index 11 at 192. The two percentages
        // have fixed tops, 211 and 230, just above the list at 248. Only y matters here;
        // FrameCanResize sets x and keeps y.
        const int top = i < piBefore ? kFirstPairTop + i * kPairStep : (i == piBefore ? kBeforeTop : kAfterTop);
        FTitles[i]->move(0, top);
        FValues[i]->move(0, top);
    }
    for (int i : {piBefore, piAfter}) {
        QFont bold = FTitles[i]->font();
        bold.setBold(true);
        FTitles[i]->setFont(bold);
        FTitles[i]->setStyleSheet("color: #0000ff;");
    }

    FBanner = new TImageRect(this);
    FBanner->setObjectName("ImageRect_Attention");
    FBanner->resize(kBannerWidth, kBannerHeight);
    // The middle piece stretches over 445 - 2 * 11 = 423 pixels, from x 11 to 434, which leaves
    // one cap width free at each end. Each item is filled in before the next Add, so no reference
    // is used across an Add.
    TImageItem& mid = FBanner->Items().Add();
    mid.Picture = QPixmap(":/tidewell/pictures/banner_mid.png");
    mid.Left = kBannerCap;
    mid.Width = kBannerWidth - 2 * kBannerCap;
    mid.Height = kBannerHeight;
    mid.Stretch = true;
    TImageItem& left = FBanner->Items().Add();
    left.Picture = QPixmap(":/tidewell/pictures/banner_left.png");
    left.Width = kBannerCap;
    left.Align = TImageAlign::Left;
    TImageItem& right = FBanner->Items().Add();
    right.Picture = QPixmap(":/tidewell/pictures/banner_right.png");
    right.Width = kBannerCap;
    right.Align = TImageAlign::Right;
    FAttentionImage = new TImageNote(FBanner);
    FAttentionImage->setObjectName("Image_Attention");
    FAttentionImage->SetPicture(QPixmap(":/tidewell/pictures/attention.png"));
    FAttentionImage->setGeometry(kAttentionImageLeft, (kBannerHeight - kAttentionImageSize) / 2, kAttentionImageSize,
                                 kAttentionImageSize);
    // The text is a placeholder until Fill writes the sentence for the report's own figure.
    FAttention = new QLabel("47 files require defragmention", FBanner);
    FAttention->setObjectName("Label_Attention");
    FAttention->setAccessibleDescription("id:Label_Attention");
    QFont attention("Tahoma");
    attention.setPixelSize(kAttentionPixels);
    attention.setBold(true);
    FAttention->setFont(attention);
    FAttention->setStyleSheet("color: #ff0000;");
    FAttention->setAlignment(Qt::AlignCenter);
    // From the icon to the right cap.
    const int attentionLeft = kAttentionImageLeft + kAttentionImageSize + 4;
    // The label starts at 14 + 38 + 4 = 56 and is 445 - 56 - 11 - 4 = 374 pixels wide.
    // FitAttention measures the text against this width.
    FAttention->setGeometry(attentionLeft, 0, kBannerWidth - attentionLeft - kBannerCap - 4, kBannerHeight);

    FModel = new TReportListModel(this);
    FList = new QTableView(this);
    FList->setObjectName("ReportList");
    FList->setAccessibleDescription("id:ReportList");
    FList->setModel(FModel);
    FList->setSelectionBehavior(QAbstractItemView::SelectRows);
    FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FList->setShowGrid(false);
    FList->setWordWrap(false);
    FList->verticalHeader()->hide();
    // Every row has the same height: the view never measures 200,000 rows.
    FList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FList->verticalHeader()->setDefaultSectionSize(FList->fontMetrics().height() + 4);
    // Sorting hangs on sectionClicked, which a header emits only for clickable sections.
    FList->horizontalHeader()->setSectionsClickable(true);
    FList->horizontalHeader()->setHighlightSections(false);
    FList->horizontalHeader()->setStretchLastSection(false);
    // The path column has width 0 in the table, meaning no fixed width: it is skipped here and
    // gets the remaining space in FrameCanResize.
    for (int c = 0; c < kReportColumnCount; ++c)
        if (TReportListModel::kColumnWidths[c] > 0) FList->setColumnWidth(c, TReportListModel::kColumnWidths[c]);
    connect(FList->horizontalHeader(), &QHeaderView::sectionClicked, this, &TReportContent::ReportListColumnClick);
    FList->move(0, kListTop);

    FSuggestionImage = new TImageNote(this);
    FSuggestionImage->setObjectName("Image_suggestion");
    FSuggestionImage->SetPicture(QPixmap(":/tidewell/pictures/suggestion.png"));
    FSuggestionImage->resize(kSuggestionImageSize, kSuggestionImageSize);
    FSuggestionCaption = Label("Label_Suggestion_Caption", "Suggestion:");
    FSuggestion = Label("Label_Suggestion", "");
    QFont suggestion("Arial");
    suggestion.setPixelSize(16);
    suggestion.setBold(true);
    FSuggestionCaption->setFont(suggestion);
    FSuggestion->setFont(suggestion);
    FSuggestion->setStyleSheet("color: #0000ff;");
}

// The label is a child of the frame, which deletes it. The name has to be unique within the frame
// and stable, because translation uses it as a key as well.
QLabel* TReportContent::Label(const char* name, const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    // Screen readers and the accessibility tests find controls by this description.
    label->setAccessibleDescription(QStringLiteral("id:") + QString::fromLatin1(name));
    return label;
}

// volume.Report must not be null; it is dereferenced at once. Filling the same frame again works,
// because visibility is set both ways and widths start from constants rather than from the last
// result.
void TReportContent::Fill(const TReportVolume& volume, const TReportContext& context) {
    const TDefragReport& report = *volume.Report;
    FDefragged = volume.State == esDefragged;

    FValues[piVersion]->setText(FromUtf8(std::string(kReportVersion)));
    // Relaxed loads read each figure whole but set no order between them, so the labels are not
    // one common snapshot if the report is still being written.
    FValues[piStart]->setText(FromUtf8(FormatReportTime(report.FStartTime.load(std::memory_order_relaxed))));
    FValues[piEnd]->setText(FromUtf8(FormatReportTime(report.FEndTime.load(std::memory_order_relaxed))));
    FValues[piElapsed]->setText(FromUtf8(report.FElapsed));
    FValues[piClusters]->setText(QString::number(report.FTotalClusters.load(std::memory_order_relaxed)));
    FValues[piSectors]->setText(QString::number(report.FSectorsPerCluster.load(std::memory_order_relaxed)));
    FValues[piBytes]->setText(QString::number(report.FBytesPerSector.load(std::memory_order_relaxed)));
    FValues[piTotal]->setText(QString::number(report.FilesAndDirs()));
    // Directories are counted in with the files, here and in the next row: 30 files and 4
    // directories show as 34.
    FValues[piFragmented]->setText(QString::number(report.FFragmentedDirs.load() + report.FFragmentedFiles.load()));
    FValues[piDefragmented]->setText(QString::number(report.FDefragmentedDirs.load() + report.FDefragmentedFiles.load()));
    FValues[piDiskSize]->setText(
        FromUtf8(FormatReportSize(std::int64_t(report.FTotalBytes.load(std::memory_order_relaxed)), context.Decimal)));
    FValues[piFree]->setText(
        FromUtf8(FormatReportSize(std::int64_t(report.FFreeBytes.load(std::memory_order_relaxed)), context.Decimal)));

    const TReportFigures figures = ComputeReportFigures(report);
    FAttention->setText(FromUtf8(AttentionText(context.Texts, figures.RequireDefrag)));
    // Has to follow setText, since it measures the text the label holds now.
    FitAttention();

    // The current caption goes along as the default for its column, so the lookup has something to
    // fall back on when it finds no entry.
    QStringList captions = FModel->ColumnCaptions();
    for (int c = 0; c < captions.size(); ++c) {
        const std::string key = "ReportList.Column[" + std::to_string(c) + "].Caption";
        captions[c] = FromUtf8(context.Texts("ReportContent", key, captions[c].toStdString()));
    }
    FModel->SetColumnCaptions(captions);

    // Building the rows can run window events through Pump. The model keeps its previous rows
    // until SetRows below, so a repaint in between never meets a half-built list. Sorting before
    // the hand-over also spares the view a second layout change.
    auto rows = std::make_unique<TReportRows>(report, context.Texts, context.Pump);
    rows->SortForOpening(ReportSortState());
    FModel->SetRows(std::move(rows), context.Decimal);

    FTitles[piAfter]->setVisible(FDefragged);
    FValues[piAfter]->setVisible(FDefragged);
    for (QWidget* w :
         {static_cast<QWidget*>(FSuggestionImage), static_cast<QWidget*>(FSuggestionCaption), static_cast<QWidget*>(FSuggestion)})
        w->setVisible(!FDefragged);

    FValues[piBefore]->setText(FromUtf8(FormatReportPercent(figures.Before, context.Decimal)));
    if (FDefragged) FValues[piAfter]->setText(FromUtf8(FormatReportPercent(figures.After, context.Decimal)));

    // OptimizeTime takes a plain char, so only an ASCII first character is passed on: "C:" gives
    // 'C', while an empty name or a first character of 0x80 or above gives a blank.
    const char16_t first = report.FVolumeName.empty() ? u' ' : report.FVolumeName.front();
    const char letter = first < 0x80 ? char(first) : ' ';
    const TTextKey key = SuggestionText(ChooseSuggestion(figures.WholePercent, context.OptimizeTime(letter), context.Now));
    FSuggestion->setText(FromUtf8(context.Texts(key.Section, key.Key, key.Default)));

    // Sets 160 - 18 = 142 pixels. This must come before FrameCanResize, which subtracts the width
    // from the room for the path.
    FList->setColumnWidth(rcFileName, TReportListModel::kColumnWidths[rcFileName] - kFirstColumnNarrowing);
    for (QLabel* label : FTitles) label->adjustSize();
    for (QLabel* label : FValues) label->adjustSize();
    FSuggestionCaption->adjustSize();
    FSuggestion->adjustSize();
    FrameCanResize();
}

// Starts again from 19 pixels on each call, so a short text after a long one regains the full
// size. The size drops one pixel at a time until the text fits, and stops at 11 whatever the width
// then is.
void TReportContent::FitAttention() {
    // A longer translation gets a smaller font rather than being cut off at the banner's ends.
    QFont font = FAttention->font();
    font.setPixelSize(kAttentionPixels);
    while (font.pixelSize() > kAttentionMinPixels &&
           QFontMetrics(font).horizontalAdvance(FAttention->text()) > FAttention->width())
        font.setPixelSize(font.pixelSize() - 1);
    FAttention->setFont(font);
}

// ClickReportColumn changes the state through the reference, so it must run before the state is
// read for sorting. Only this frame's list is re-sorted.
void TReportContent::ReportListColumnClick(int column) {
    TReportSortState& state = ReportSortState();
    ClickReportColumn(state, column);
    FModel->SortRows(state.Column, state.Descending);
}

// Titles end at the frame's middle and values begin 5 pixels right of it. At width 451 the middle
// is 225, so a title 120 wide starts at 105 and its value at 230.
void TReportContent::FrameCanResize() {
    const int W = width();
    const int half = W / 2;
    for (int i = 0; i < 14; ++i) {
        FTitles[i]->adjustSize();
        FValues[i]->adjustSize();
        FTitles[i]->move(half - FTitles[i]->width(), FTitles[i]->y());
        FValues[i]->move(half + kValueGap, FValues[i]->y());
        // Child widgets appear together with their parent unless hidden explicitly, so the pairs
        // in the banner's place are hidden here.
        if (i < kHiddenPairs) {
            FTitles[i]->hide();
            FValues[i]->hide();
        }
    }
    // At the design height the list gets 304 - 248 - 25 = 31 pixels, or 56 after a
    // defragmentation, when no suggestion needs room. A frame too low for this gives 0 rather than
    // a negative height.
    const int listHeight = height() - kListTop - (FDefragged ? 0 : kSuggestionRoom);
    FList->setGeometry(0, kListTop, W, listHeight > 0 ? listHeight : 0);
    int fixed = 0;
    for (int c : {rcFileName, rcFragment, rcSize, rcResult}) fixed += FList->columnWidth(c);
    // With the widths 142, 60, 70 and 80 a list of 451 pixels leaves 451 - 352 - 25 = 74 for the
    // path.
    const int path = FList->width() - fixed - kPathColumnSlack;
    FList->setColumnWidth(rcPath, path > 0 ? path : 0);

    // At the design size this is 248 + 31 + 5 = 284, so the 16-pixel icon ends at 300, inside the
    // frame. The icon starts two of its widths left of the caption, which leaves a gap of one.
    const int suggestionTop = kListTop + FList->height() + kSuggestionGap;
    FSuggestionCaption->adjustSize();
    FSuggestion->adjustSize();
    FSuggestionCaption->move(half - FSuggestionCaption->width(), suggestionTop);
    FSuggestionImage->move(half - FSuggestionCaption->width() - 2 * FSuggestionImage->width(), suggestionTop);
    FSuggestion->move(half + kValueGap, suggestionTop);
    FBanner->move((W - FBanner->width()) / 2, kBannerTop);
}

// The layout moves and sizes child widgets only, so it does not set off another resize of the
// frame.
void TReportContent::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    FrameCanResize();
}

}  // namespace tidewell
