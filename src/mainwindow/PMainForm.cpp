// TMainForm: construction of the controls, their layout and the settings-to-window step.

#include "mainwindow/PMainForm.h"

#include "mainwindow/Pictures.h"
#include "mainwindow/TImage.h"
#include "mainwindow/TranslateComponent.h"
#include "mapcanvas/QtMapCanvas.h"
#include "mapcanvas/QtShowThread.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace tidewell {

namespace {

// Places of the manual page (pixels inside Panel_DefragNow).
constexpr int kPageLeft = 158;  // the page area starts right of the tile column
// The page takes what the tile column leaves of the form's width. Positions on the manual page are
// relative to Panel_DefragNow, so they don't include kPageLeft.
constexpr int kPageWidth = kFormWidth - kPageLeft;
// These tops and heights have to be changed together, because fixed numbers are what keeps the
// rows apart: the list ends at 8 + 122 = 130 before the method box at 138, the bevel at 176 + 184
// = 360 before the gauge at 366, and the buttons at 438 + 28 = 466 before the shutdown box at 476.
constexpr int kListTop = 8;
constexpr int kListHeight = 122;
constexpr int kMethodTop = 138;
constexpr int kBevelTop = 176;
constexpr int kBevelLeft = 1;
constexpr int kMapWidth = 590;
constexpr int kMapHeight = 180;
constexpr int kGaugeTop = 366;
constexpr int kGaugeHeight = 28;
constexpr int kCaptionOffset = 6;  // the map's caption sits this far below the gauge's top
constexpr int kButtonTop = 438;
constexpr int kButtonHeight = 28;
constexpr int kMinButtonWidth = 90;
constexpr int kShutdownTop = 476;
constexpr int kGraphWidth = 589;
constexpr int kGraphHeight = 41;
constexpr int kTileWidth = 150;
constexpr int kTileHeight = 96;
// Manual page columns: Volume, Status, File System, Capacity, Time.
constexpr int kColumnWidths[] = {90, 100, 75, 60, 245};

// A TColor has red in its lowest byte, the reverse of QRgb, so the bytes are taken out one at a
// time: 0x00FF8000 gives red 0, green 128, blue 255.
QColor FromBgr(TColor bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// The object name is repeated in the accessible description with the prefix "id:", which gives
// accessibility clients a key that doesn't depend on the caption. The parent owns the button; the
// returned pointer is only a reference to it.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleDescription(QStringLiteral("id:") + QString::fromLatin1(name));
    return b;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setAccessibleDescription(QStringLiteral("id:") + QString::fromLatin1(name));
    return l;
}

}  // namespace

// Only the controls are made here. FSetting, FAuto and FShowThread are still null and FRows is
// empty, so code that runs during construction must not rely on them.
TMainForm::TMainForm(TOptions options, QWidget* parent) : QWidget(parent), FOptions(std::move(options)) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tidewell"));
    setWindowIcon(pictures::ProgramIcon());
    // The layout works in pixel constants and has no Qt layout manager, so a resized window would
    // not rearrange its controls.
    setFixedSize(kFormWidth, kFormHeight);
    BuildControls();
}

TMainForm::~TMainForm() {
    // A worker waiting for the window thread must be let go before it is joined.
    if (FShowThread) FShowThread->Abandon();
    // Both timers call back into this object, so they are stopped before the rows go.
    if (Timer_GetDefragRuntimeData) Timer_GetDefragRuntimeData->stop();
    if (CpuTimer) CpuTimer->stop();
    // Cleared by hand because members are destroyed in reverse order of declaration: without this,
    // FShowThread and FAuto would go first, while the rows still held their workers and canvases.
    // The child widgets are still alive here, since QWidget deletes them after this body.
    FRows.clear();
    FRetired.clear();
}

// Builds from the outside in: the tile column, the page stack, the contents of the pages, then the
// hint window, timers and tray. The page builders use manualdefrag, autodefrag and schedule as
// parents, so the stack has to be filled before they run.
void TMainForm::BuildControls() {
    TilePanel = new QWidget(this);
    TilePanel->setObjectName(QStringLiteral("TilePanel"));
    TilePanel->setGeometry(0, 0, kPageLeft - 4, kFormHeight);
    // A child widget doesn't paint its palette's Window colour by itself; without this the colour
    // set below would not show.
    TilePanel->setAutoFillBackground(true);
    QPalette tiles = TilePanel->palette();
    tiles.setColor(QPalette::Window, QColor(222, 230, 242));
    TilePanel->setPalette(tiles);
    // Tiles from the top; the companion tile sits second until the companion check hides it.
    const struct {
        QWidget** Panel;
        const char* Name;
        int Top;
    } tileSpecs[] = {{&PanelDefrag, "PanelDefrag", 10},
                     {&PanelCLM, "PanelCLM", 112},
                     {&PanelAutoDefrag, "PanelAutoDefrag", 214},
                     {&PanelSchedule, "PanelSchedule", 316},
                     {&PanelOption, "PanelOption", 418}};
    // The table holds the addresses of the member pointers, so the loop fills the members
    // themselves. Tops are 102 apart and tiles 96 high, which leaves a gap of 6 pixels.
    for (const auto& t : tileSpecs) {
        *t.Panel = new QWidget(TilePanel);
        (*t.Panel)->setObjectName(QString::fromLatin1(t.Name));
        (*t.Panel)->setGeometry(2, t.Top, kTileWidth - 4, kTileHeight);
    }
    Label_version = MakeLabel(TilePanel, "Label_version", QString());
    Label_version->setGeometry(8, kFormHeight - 24, kTileWidth - 16, 18);

    PageControl = new QStackedWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setGeometry(kPageLeft, 0, kPageWidth, kFormHeight);
    const struct {
        QWidget** Page;
        const char* Name;
    } pages[] = {{&manualdefrag, "manualdefrag"}, {&autodefrag, "autodefrag"}, {&schedule, "schedule"}, {&Option, "Option"}};
    for (const auto& p : pages) {
        *p.Page = new QWidget(PageControl);
        (*p.Page)->setObjectName(QString::fromLatin1(p.Name));
        // The order of the table becomes the stack index: manualdefrag 0, autodefrag 1, schedule
        // 2, Option 3. QStackedWidget makes the first widget added the current one, so the form
        // starts on the manual page.
        PageControl->addWidget(*p.Page);
    }
    BuildManualPage();
    BuildAutoStatus();
    BuildSchedulePage();

    // Qt::ToolTip makes this label a top-level window even though the form is its parent: it can
    // reach beyond the form's edge, and its position is in screen coordinates. The form still
    // deletes it.
    FHintWindow = new QLabel(this, Qt::ToolTip);
    FHintWindow->setObjectName(QStringLiteral("FHintWindow"));
    FHintWindow->setStyleSheet(
        QStringLiteral("QLabel { background: #ffffe1; color: black; border: 1px solid #767676; padding: 2px; }"));
    FHintWindow->hide();

    Timer_GetDefragRuntimeData = new QTimer(this);
    Timer_GetDefragRuntimeData->setObjectName(QStringLiteral("Timer_GetDefragRuntimeData"));
    // The timers get their intervals and handlers here but are not started, as there are no
    // workers to poll and no settings during construction.
    Timer_GetDefragRuntimeData->setInterval(automode::kPollingIntervalMs);
    connect(Timer_GetDefragRuntimeData, &QTimer::timeout, this, [this] { Timer_GetDefragRuntimeDataTimer(); });
    CpuTimer = new QTimer(this);
    CpuTimer->setObjectName(QStringLiteral("CpuTimer"));
    CpuTimer->setInterval(automode::kLoadSampleIntervalMs);
    connect(CpuTimer, &QTimer::timeout, this, [this] { CpuTimerTimer(); });

    BuildTray();
}

// Creates the controls of the manual page and connects them. The map views are not among them:
// PlaceMapView adds those for each volume row. Most positions are left to LayoutManualPage, which
// depends on the length of the captions.
void TMainForm::BuildManualPage() {
    Panel_DefragNow = new QWidget(manualdefrag);
    Panel_DefragNow->setObjectName(QStringLiteral("Panel_DefragNow"));
    Panel_DefragNow->setGeometry(0, 0, kPageWidth, kFormHeight);

    manulist = new QTreeWidget(Panel_DefragNow);
    manulist->setObjectName(QStringLiteral("manulist"));
    manulist->setAccessibleDescription(QStringLiteral("id:manulist"));
    manulist->setGeometry(6, kListTop, kPageWidth - 12, kListHeight);
    manulist->setRootIsDecorated(false);
    manulist->setUniformRowHeights(true);
    // In this mode a click toggles one row and leaves the others alone, so several volumes can be
    // picked without a modifier key.
    manulist->setSelectionMode(QAbstractItemView::MultiSelection);
    manulist->setSelectionBehavior(QAbstractItemView::SelectRows);
    manulist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    manulist->setColumnCount(5);
    manulist->setHeaderLabels({QStringLiteral("Volume"), QStringLiteral("Status"), QStringLiteral("File System"),
                               QStringLiteral("Capacity"), QStringLiteral("Time")});
    manulist->headerItem()->setIcon(0, pictures::ManuImage(5));
    // The picture's index is stored beside the icon, because a QIcon can't be asked which picture
    // it was made from.
    manulist->headerItem()->setData(0, Qt::UserRole, 5);
    for (int i = 0; i < 5; ++i) manulist->setColumnWidth(i, kColumnWidths[i]);
    manulist->header()->setStretchLastSection(true);
    manulist->header()->setSectionsClickable(true);
    // Mouse events of a scroll area arrive at its viewport, not at the view, so the filters go on
    // the viewports of the header and the list.
    manulist->header()->viewport()->installEventFilter(this);
    manulist->viewport()->installEventFilter(this);
    connect(manulist, &QTreeWidget::itemSelectionChanged, this, [this] { SyncSelection(); });
    // itemChanged fires for text changes as well as for check marks. Limiting it to column 0 keeps
    // updates of the other columns, such as Status, from starting a selection sync.
    connect(manulist, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
        if (column == 0) SyncSelection();
    });

    ComboBox_FastOrOptDefrag = new QComboBox(Panel_DefragNow);
    ComboBox_FastOrOptDefrag->setObjectName(QStringLiteral("ComboBox_FastOrOptDefrag"));
    ComboBox_FastOrOptDefrag->setAccessibleDescription(QStringLiteral("id:ComboBox_FastOrOptDefrag"));
    ComboBox_FastOrOptDefrag->addItems(
        {QStringLiteral("Defrag"), QStringLiteral("Fast Optimize"), QStringLiteral("Deep Optimize")});
    ComboBox_FastOrOptDefrag->setCurrentIndex(0);
    // Connected last on purpose: adding the first item to an empty combo box already changes the
    // current index, and the handler would then run before Label_Defrag_Introduction exists.
    connect(ComboBox_FastOrOptDefrag, &QComboBox::currentIndexChanged, this, [this] { ComboBox_FastOrOptDefragChange(); });

    Label_Defrag_Introduction = MakeLabel(Panel_DefragNow, "Label_Defrag_Introduction", QString());
    Label_Defrag_Introduction->setWordWrap(true);
    Label_Defrag_Introduction->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    DiskBevel = new QFrame(Panel_DefragNow);
    DiskBevel->setObjectName(QStringLiteral("DiskBevel"));
    DiskBevel->setFrameShape(QFrame::Box);
    DiskBevel->setFrameShadow(QFrame::Sunken);
    // Four pixels larger than the map in both directions, so that the frame stays visible around
    // the map view that PlaceMapView puts inside it.
    DiskBevel->setGeometry(kBevelLeft, kBevelTop, kMapWidth + 4, kMapHeight + 4);

    Guage_Progress = new QProgressBar(Panel_DefragNow);
    Guage_Progress->setObjectName(QStringLiteral("Guage_Progress"));
    Guage_Progress->setAccessibleDescription(QStringLiteral("id:Guage_Progress"));
    Guage_Progress->setRange(0, 100);
    Guage_Progress->setValue(0);
    // The bar shows no text of its own, because the caption label of a map view lies over it.
    Guage_Progress->setTextVisible(false);
    Guage_Progress->setGeometry(kBevelLeft + 2, kGaugeTop, kMapWidth, kGaugeHeight);
    Guage_Progress->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #8a8a8a; background: white; } QProgressBar::chunk { background: #87ceeb; }"));

    // Legend swatches, by tag: the tag indexes the colour settings.
    const char* swatchNames[] = {"Image_Free_Space", "Image_Rarely_Used", "Image_Frequent_used", "Image_Directory",
                                 "Image_MFT",        "Image_Excluded",    "Image_Fragmented",    "Image_Moving_to"};
    const char* swatchHints[] = {"Free Space", "Rarely Used", "Frequently Used", "Directory",
                                 "MFT",        "Excluded",    "Fragmented",      "Moving to"};
    // One highlight frame serves the whole legend. It is 14 pixels wide against a swatch's 10 and
    // stays hidden until needed.
    Image_Main_Outblock = new TImage(Panel_DefragNow);
    Image_Main_Outblock->setObjectName(QStringLiteral("Image_Main_Outblock"));
    Image_Main_Outblock->SetPicture(pictures::Outblock());
    Image_Main_Outblock->resize(kSwatchSize + 4, kSwatchSize + 4);
    Image_Main_Outblock->hide();
    // The frame covers the swatch under it and so receives the mouse in its place; the leave event
    // has to be taken from the frame too.
    connect(Image_Main_Outblock, &TImage::MouseLeave, this, [this] { Image_Main_OutblockMouseLeave(); });
    connect(Image_Main_Outblock, &TImage::Clicked, this, [this] {
        // The frame lies over the swatch it highlights: a click on it is a click on that swatch.
        for (TImage* s : Swatches)
            if (s->geometry().contains(Image_Main_Outblock->geometry().center())) return ImageMapClick(s);
    });
    // Tags run from 1 to 8 and the local tables from 0, hence tag - 1. The same offset gives the
    // place: tag 3 sits at 13 + 2 * 20 = 53. Swatches is filled in tag order, so the swatch of a
    // tag is at index tag - 1.
    for (int tag = 1; tag <= 8; ++tag) {
        auto* s = new TImage(Panel_DefragNow);
        s->setObjectName(QString::fromLatin1(swatchNames[tag - 1]));
        s->Tag = tag;
        s->Hint = QString::fromLatin1(swatchHints[tag - 1]);
        s->setGeometry(kSwatchLeft + (tag - 1) * kSwatchStep, kSwatchTop, kSwatchSize, kSwatchSize);
        // These are placeholder colours until ApplySettings runs. DefaultColors is indexed from 0
        // here, whereas FSetting->color is indexed by the tag itself.
        s->SetFill(FromBgr(TSetting::DefaultColors[tag - 1]));
        connect(s, &TImage::MouseEnter, this, [this](TImage* t) { ImageMapMouseEnterLeaver(t); });
        connect(s, &TImage::MouseLeave, this, [this](TImage* t) { ImageMapMouseEnterLeaver(t); });
        connect(s, &TImage::Clicked, this, [this](TImage* t) { ImageMapClick(t); });
        Swatches.push_back(s);
    }
    // Siblings created later lie on top, so the frame, made before the swatches, must be raised to
    // be seen over them.
    Image_Main_Outblock->raise();

    LabelTotalFiles = MakeLabel(Panel_DefragNow, "LabelTotalFiles", QStringLiteral("Total Files and Dirs:"));
    TotalFilesDirs = MakeLabel(Panel_DefragNow, "TotalFilesDirs", QStringLiteral("0"));
    LabelFragmentedFiles = MakeLabel(Panel_DefragNow, "LabelFragmentedFiles", QStringLiteral("Fragmented Files and Dirs:"));
    FragmentedFilesDir = MakeLabel(Panel_DefragNow, "FragmentedFilesDir", QStringLiteral("0"));

    ManuDefragBtn = MakeButton(Panel_DefragNow, "ManuDefragBtn", "GO");
    ManuAnalyzeBtn = MakeButton(Panel_DefragNow, "ManuAnalyzeBtn", "Analyze");
    ManuPauseBtn = MakeButton(Panel_DefragNow, "ManuPauseBtn", "Pause");
    ManuResumeBtn = MakeButton(Panel_DefragNow, "ManuResumeBtn", "Resume");
    ManuStopBtn = MakeButton(Panel_DefragNow, "ManuStopBtn", "Stop");
    ViewReportBtn = MakeButton(Panel_DefragNow, "ViewReportBtn", "View Report");
    // At the start only "Analyze" can be used: "GO", "Stop" and "View Report" are disabled, and
    // "Pause" and "Resume" are hidden.
    ManuDefragBtn->setEnabled(false);
    ManuPauseBtn->setEnabled(false);
    ManuStopBtn->setEnabled(false);
    ViewReportBtn->setEnabled(false);
    ManuResumeBtn->hide();
    ManuPauseBtn->hide();
    connect(ManuDefragBtn, &QPushButton::clicked, this, [this] { ManuDefragBtnClick(); });
    connect(ManuAnalyzeBtn, &QPushButton::clicked, this, [this] { ManuAnalyzeBtnClick(); });
    connect(ManuPauseBtn, &QPushButton::clicked, this, [this] { ManuPauseBtnClick(); });
    connect(ManuResumeBtn, &QPushButton::clicked, this, [this] { ManuResumeBtnClick(); });
    connect(ManuStopBtn, &QPushButton::clicked, this, [this] { ManuStopBtnClick(); });
    connect(ViewReportBtn, &QPushButton::clicked, this, [this] { ViewReportBtnClick(); });

    CheckBox_auto_shutdown = new QCheckBox(QStringLiteral("Turn off computer after defragment"), Panel_DefragNow);
    CheckBox_auto_shutdown->setObjectName(QStringLiteral("CheckBox_auto_shutdown"));
    CheckBox_auto_shutdown->setAccessibleDescription(QStringLiteral("id:CheckBox_auto_shutdown"));
    // clicked comes from the user's action and not from setChecked, so code can set the box
    // without running the handler.
    connect(CheckBox_auto_shutdown, &QCheckBox::clicked, this, [this] { CheckBox_auto_shutdownClick(); });

    // Has to come last, because it measures and moves the combo box, labels and buttons made
    // above.
    LayoutManualPage();
}

// Places the controls whose size depends on their text. It runs once on construction and again
// from ApplySettings after each translation, so it must give a correct result from whatever state
// the previous call left.
void TMainForm::LayoutManualPage() {
    // Every caption is measured with its control's own font, so a longer translation
    // widens its control instead of being clipped; the rows below keep their order.
    const int right = kPageWidth - 6;
    // The widest entry counts, not the current one, so choosing another method doesn't change the
    // width. The 40 extra pixels leave room for the frame and arrow: a widest text of 130 gives
    // 170, one of 100 stays at the minimum of 150.
    const int comboWidth = std::max(150, [this] {
        QFontMetrics fm(ComboBox_FastOrOptDefrag->font());
        int w = 0;
        for (int i = 0; i < ComboBox_FastOrOptDefrag->count(); ++i)
            w = std::max(w, fm.horizontalAdvance(ComboBox_FastOrOptDefrag->itemText(i)));
        return w + 40;
    }());
    ComboBox_FastOrOptDefrag->setGeometry(6, kMethodTop, comboWidth, 24);
    // The top is 138 - 4 = 134 and the height 176 - 138 + 2 = 40, so the text area ends at 174,
    // just above the bevel at 176.
    Label_Defrag_Introduction->setGeometry(comboWidth + 14, kMethodTop - 4, right - comboWidth - 14, kBevelTop - kMethodTop + 2);
    // Called only after the label has its new geometry, since the fitting compares the text with
    // the label's width and height.
    FitIntroduction();

    // Counts on the legend's line, right of the swatches.
    const int swatchesEnd = kSwatchLeft + 8 * kSwatchStep + 6;
    auto textWidth = [](QWidget* w, const QString& t) { return QFontMetrics(w->font()).horizontalAdvance(t) + 6; };
    const int countWidth = 50;
    const int lineTop = kSwatchTop - 4;
    // The swatches take 8 * 20 pixels from 13 on, so with the margin of 6 the counts start at 179.
    int x = swatchesEnd;
    const int need = textWidth(LabelTotalFiles, LabelTotalFiles->text()) + countWidth +
                     textWidth(LabelFragmentedFiles, LabelFragmentedFiles->text()) + countWidth + 8;
    const bool twoLines = x + need > right;
    LabelTotalFiles->setGeometry(x, lineTop, textWidth(LabelTotalFiles, LabelTotalFiles->text()), 18);
    // QRect::right() is the last column inside the rectangle, left + width - 1, so adding 2 leaves
    // a gap of one pixel.
    TotalFilesDirs->setGeometry(LabelTotalFiles->geometry().right() + 2, lineTop, countWidth, 18);
    if (twoLines) {
        LabelFragmentedFiles->setGeometry(x, lineTop + 18, textWidth(LabelFragmentedFiles, LabelFragmentedFiles->text()), 18);
    } else {
        LabelFragmentedFiles->setGeometry(TotalFilesDirs->geometry().right() + 8, lineTop,
                                          textWidth(LabelFragmentedFiles, LabelFragmentedFiles->text()), 18);
    }
    // Takes its row from the caption's y, so it follows the caption in both the one-line and the
    // two-line case.
    FragmentedFilesDir->setGeometry(LabelFragmentedFiles->geometry().right() + 2, LabelFragmentedFiles->y(), countWidth, 18);

    // List columns keep their widths unless a translated caption needs more.
    QFontMetrics header(manulist->header()->font());
    for (int i = 0; i < 4; ++i) {
        // The first column needs more room around its caption because its header also carries the
        // check box icon.
        const int need = header.horizontalAdvance(manulist->headerItem()->text(i)) + (i == 0 ? 36 : 14);
        // Starts from the constant and not from the current width, so going back to a language
        // with shorter captions narrows the column again.
        manulist->setColumnWidth(i, std::max(kColumnWidths[i], need));
    }
    // "Time" takes what is left, so the list never scrolls sideways.
    int used = 0;
    for (int i = 0; i < 4; ++i) used += manulist->columnWidth(i);
    // With the standard widths the first four columns use 90 + 100 + 75 + 60 = 325. "Time" gets
    // the remainder inside the frame, but no more than 245 and no less than 100.
    manulist->setColumnWidth(4, std::max(100, std::min(kColumnWidths[4], manulist->width() - 2 * manulist->frameWidth() - used)));
    manulist->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Buttons: "GO" (and "Pause"/"Resume" in its place) at the left, "Analyze" beside it,
    // "Stop" next, "View Report" at the right end.
    auto width = [&](QPushButton* b) { return std::max(kMinButtonWidth, textWidth(b, b->text()) + 24); };
    // One width for all four, so that swapping "GO" for "Pause" or "Resume" doesn't shift its
    // neighbours.
    const int first = std::max({width(ManuDefragBtn), width(ManuPauseBtn), width(ManuResumeBtn), width(ManuAnalyzeBtn)});
    // A second line of counts covers 424 to 442 and would run into buttons at 438; moved down by 8
    // they start at 446.
    const int top = kButtonTop + (twoLines ? 8 : 0);
    ManuDefragBtn->setGeometry(6, top, first, kButtonHeight);
    ManuAnalyzeBtn->setGeometry(6 + first + 8, top, first, kButtonHeight);
    ManuPauseBtn->resize(first, kButtonHeight);
    ManuResumeBtn->resize(first, kButtonHeight);
    // An x of 0 means the button was never placed, as a new child widget starts at 0,0; it then
    // takes the place of "GO". On later calls it keeps its x, so a repeated layout doesn't undo a
    // move made in between.
    ManuPauseBtn->move(ManuPauseBtn->x() == 0 ? ManuDefragBtn->x() : ManuPauseBtn->x(), top);
    ManuResumeBtn->move(ManuResumeBtn->x() == 0 ? ManuDefragBtn->x() : ManuResumeBtn->x(), top);
    // Adding 9 to right() gives the same 8-pixel gap as between the first two buttons.
    ManuStopBtn->setGeometry(ManuAnalyzeBtn->geometry().right() + 9, top, width(ManuStopBtn), kButtonHeight);
    const int reportWidth = width(ViewReportBtn);
    ViewReportBtn->setGeometry(right - reportWidth, top, reportWidth, kButtonHeight);
    // Moves down by the same 8 pixels as the buttons, so the distance to them stays the same.
    CheckBox_auto_shutdown->setGeometry(6, kShutdownTop + (twoLines ? 8 : 0), right - 6, 22);
}

void TMainForm::FitIntroduction() {
    // The description keeps its place between the method box and the map: a long text
    // (a long translation, "Deep Optimize") is set in a smaller font until it fits.
    QFont font = QApplication::font();
    // Each call starts again from the application font less one point and not from the label's
    // present font, so a short text after a long one becomes larger again.
    const double largest = font.pointSizeF() - 1;
    // An application font of 10 points tries 9, 8.5, 8 and so on down to 6. If even 6 is too tall,
    // the loop ends with that size in place. If the start is already below 6, the loop doesn't run
    // and the application font is used unchanged.
    for (double size = largest; size >= 6.0; size -= 0.5) {
        font.setPointSizeF(size);
        // The height of 10000 stands for no limit: with the width fixed, the result is the full
        // height of the wrapped text, which is then compared with the label's.
        const QRect need = QFontMetrics(font).boundingRect(QRect(0, 0, Label_Defrag_Introduction->width(), 10000),
                                                           Qt::TextWordWrap, Label_Defrag_Introduction->text());
        if (need.height() <= Label_Defrag_Introduction->height()) break;
    }
    Label_Defrag_Introduction->setFont(font);
}

// Builds the upper part of the automatic page. The last label ends at 154 + 18 = 172, which stays
// above kAutoStatusBottom, where the options begin.
void TMainForm::BuildAutoStatus() {
    LabelCpuUsage = MakeLabel(autodefrag, "LabelCpuUsage", QStringLiteral("CPU Usage:"));
    LabelCpuUsage->setGeometry(4, 4, 400, 16);
    Label_cpuusage = MakeLabel(autodefrag, "Label_cpuusage", QStringLiteral("0%"));
    // Left edge 589 - 60 + 4 = 533 and width 60 put the right edge at 593, in line with the graph,
    // which starts at 4 and is 589 wide.
    Label_cpuusage->setGeometry(kGraphWidth - 60 + 4, 4, 60, 16);
    Label_cpuusage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cpuusageimg = MakeLabel(autodefrag, "cpuusageimg", QString());
    cpuusageimg->setGeometry(4, 22, kGraphWidth, kGraphHeight);
    LabelDiskPerform = MakeLabel(autodefrag, "LabelDiskPerform", QStringLiteral("Disk Usage:"));
    LabelDiskPerform->setGeometry(4, 68, 400, 16);
    ioratiolabel = MakeLabel(autodefrag, "ioratiolabel", QStringLiteral("0%"));
    ioratiolabel->setGeometry(kGraphWidth - 60 + 4, 68, 60, 16);
    ioratiolabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    diskstatusimg = MakeLabel(autodefrag, "diskstatusimg", QString());
    diskstatusimg->setGeometry(4, 86, kGraphWidth, kGraphHeight);
    Label_AutoDefrag_Count = MakeLabel(autodefrag, "Label_AutoDefrag_Count", QString());
    Label_AutoDefrag_Count->setGeometry(4, 134, kGraphWidth, 18);
    Label_LastAutoDefrag = MakeLabel(autodefrag, "Label_LastAutoDefrag", QString());
    Label_LastAutoDefrag->setGeometry(4, 154, kGraphWidth, 18);
    // The size must equal that of the two picture labels, since the pictures are set without
    // scaling.
    FGraphs = std::make_unique<TLoadGraphs>(kGraphWidth, kGraphHeight);
    // A pixmap is a separate copy of the image, so it has to be set again after each new sample.
    // The first picture is plain black; the grid appears with the first sample.
    cpuusageimg->setPixmap(QPixmap::fromImage(FGraphs->CpuGraph()));
    diskstatusimg->setPixmap(QPixmap::fromImage(FGraphs->DiskGraph()));
}

// Makes only the headings; the list has no rows yet.
void TMainForm::BuildSchedulePage() {
    ScheduleList = new QTreeWidget(schedule);
    ScheduleList->setObjectName(QStringLiteral("ScheduleList"));
    ScheduleList->setGeometry(6, 60, kPageWidth - 12, 150);
    ScheduleList->setRootIsDecorated(false);
    ScheduleList->setColumnCount(4);
    ScheduleList->setHeaderLabels(
        {QStringLiteral("Volumes"), QStringLiteral("FileSystem"), QStringLiteral("Size"), QStringLiteral("Defrag method")});
}

void TMainForm::BuildTray() {
    PopupMenu_Tray = new QMenu(this);
    PopupMenu_Tray->setObjectName(QStringLiteral("PopupMenu_Tray"));
    // The form owns the actions and the menu merely refers to them. The object name stays the same
    // whatever the caption says.
    auto action = [this](const char* name, const char* caption) {
        auto* a = new QAction(QString::fromLatin1(caption), this);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    MenuRestore = action("MenuRestore", "Restore Tidewell");
    MenuHomePage = action("MenuHomePage", "HomePage");
    MenuFeedBack = action("MenuFeedBack", "FeedBack");
    MenuExit = action("MenuExit", "Exit");
    PopupMenu_Tray->addAction(MenuRestore);
    PopupMenu_Tray->addSeparator();
    PopupMenu_Tray->addAction(MenuHomePage);
    PopupMenu_Tray->addAction(MenuFeedBack);
    PopupMenu_Tray->addAction(MenuExit);
    connect(MenuRestore, &QAction::triggered, this, [this] { RestoreWindow(); });
    connect(MenuExit, &QAction::triggered, this, [] { QApplication::quit(); });
    connect(MenuHomePage, &QAction::triggered, this, [this] {
        // The hook is looked up when the entry is chosen, so one set after construction still
        // works; with no hook the click does nothing.
        if (Hooks.OpenLink) Hooks.OpenLink(QStringLiteral("MenuHomePage"));
    });
    connect(MenuFeedBack, &QAction::triggered, this, [this] {
        if (Hooks.OpenLink) Hooks.OpenLink(QStringLiteral("MenuFeedBack"));
    });

    trayicon = new QSystemTrayIcon(this);
    trayicon->setObjectName(QStringLiteral("trayicon"));
    trayicon->setContextMenu(PopupMenu_Tray);
    trayicon->setToolTip(QStringLiteral("Tidewell"));
    // Needs trayicon to exist, because SetTrayImage reads its current icon.
    SetTrayImage(automode::kTrayIdleImage);
    connect(trayicon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A left press or a double click restores; the right button opens the menu.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) RestoreWindow();
    });
}

void TMainForm::SetTrayImage(int index) {
    // Skips setting the same frame twice. The null test is for the first call: FTrayImage already
    // starts at 6, so the index alone could match while the tray has no icon yet.
    if (index == FTrayImage && !trayicon->icon().isNull()) return;
    FTrayImage = index;
    trayicon->setIcon(QIcon(pictures::TrayFrame(index)));
}

// Moves a row's map and caption into the manual page. The views of different rows get the same
// place and start hidden, so showing a volume means showing its pair and hiding the others.
void TMainForm::PlaceMapView(TVolumeRow& row) {
    QWidget* image = row.Canvas->GetImage();
    QLabel* label = row.Canvas->GetLabel();
    // Reparenting comes first, because setParent hides the widget and the position below is
    // relative to the new parent.
    image->setParent(Panel_DefragNow);
    image->move(DiskBevel->x() + 2, DiskBevel->y() + 1);
    image->hide();
    label->setParent(Panel_DefragNow);
    // The caption covers the gauge, only 6 pixels lower, and uses its geometry, so the gauge must
    // be placed before this runs.
    label->setGeometry(Guage_Progress->x(), Guage_Progress->y() + kCaptionOffset, Guage_Progress->width(),
                       Guage_Progress->height());
    // Without a transparent background the caption would hide the progress bar beneath it.
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAutoFillBackground(false);
    QFont courier(QStringLiteral("Courier New"), 10);
    // Where Courier New is not installed, the hint makes Qt choose another fixed-width font, so
    // characters keep lining up.
    courier.setStyleHint(QFont::Monospace);
    label->setFont(courier);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(pal);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setIndent(4);
    label->hide();
    // Raised in this order, the map lies over the bevel and the caption ends up above both the map
    // and the gauge.
    image->raise();
    label->raise();
}

void TMainForm::ApplyToWindow() {
    // The hook replaces the default step and doesn't add to it; one that wants the default as well
    // has to call ApplySettings itself.
    if (Hooks.ApplyToWindow)
        Hooks.ApplyToWindow(*this);
    else
        ApplySettings();
}

void TMainForm::ApplySettings() {
    // Before the settings exist there is nothing to apply, and the controls keep their built-in
    // captions and colours.
    if (!FSetting) return;
    TLanguage& language = FSetting->FLanguage;
    // The language is selected before anything is translated, and the texts are set before
    // LayoutManualPage, which measures them. With the layout first, the controls would be sized
    // for the previous language.
    language.SelectLanguage(FSetting->Language);
    TranslateComponent(language, this);
    FSetting->FillStatusTexts();
    ComboBox_FastOrOptDefragChange();
    LayoutManualPage();
    for (TImage* s : Swatches) s->SetFill(FromBgr(FSetting->color[s->Tag]));
    // The legend's tags select the map categories; "MFT" colours the MFT and its zone.
    static constexpr TMapCategory kTagCategory[] = {mcFree, mcRarelyUsed, mcFrequentlyUsed, mcDirectory,
                                                    mcMft,  mcExcluded,   mcFragmented,     mcMovingTo};
    for (const TVolumeRow& row : FRows) {
        TDefragMap& map = *row.Worker->FDefrag->FMap;
        // Tag 1 sets mcFree and tag 8 mcMovingTo; the order of kTagCategory has to match that of
        // the swatches, or the legend would name the wrong colours.
        for (int tag = 1; tag <= 8; ++tag) map.SetColor(FSetting->color[tag], kTagCategory[tag - 1]);
        map.SetColor(FSetting->color[5], mcMftZone);
        // The run covers the map from cluster 0. The count is capped rather than cast directly:
        // 5,000,000,000 clusters become 4,294,967,295, where a bare cast would wrap to 705,032,704
        // and leave the rest out.
        map.RepaintRun(0, static_cast<std::uint32_t>(std::min<std::uint64_t>(map.TotalClusters(), UINT32_MAX)), 0);
    }
}

}  // namespace tidewell
