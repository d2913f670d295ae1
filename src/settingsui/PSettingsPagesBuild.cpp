// Building the tiles and the settings controls into the main window's pages.
#include "settingsui/PSettingsPages.h"

#include "settingsui/ScheduleTimeForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>

namespace tidewell::settingsui {

namespace {

// Tiles: a column of panels on the left.
constexpr int kTileLeft = 6;
// Tile i starts at kTileTop + i * kTileStep, so the third tile (i = 2) starts at 170. The step of
// 80 against a height of 72 leaves an 8 pixel gap, so raise both together.
constexpr int kTileTop = 10;
constexpr int kTileWidth = 118;
constexpr int kTileHeight = 72;
constexpr int kTileStep = 80;
constexpr int kTileIconSize = 32;

// Options page.
constexpr int kOptionGroupLeft = 2;
constexpr int kOptionGroupWidth = 594;  // the method combo box ends at 582 inside it
// Row n of a group box starts at 24 + n * 26. A check box is 20 high, which leaves 6 pixels before
// the next row.
constexpr int kOptionRowStep = 26;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 25;

// Sliders: positions of the three.
constexpr int kExcludeMin = 0, kExcludeMax = 6;
constexpr int kCpuMin = 0, kCpuMax = 8;
constexpr int kIdleMin = 1, kIdleMax = 10;

// The right edge of the automatic mode's method combo box.
constexpr int kAutoMethodRight = 582;

// Drawn once at the default tile size; BuildTiles scales it to the real size of each panel it
// fills.
QPixmap highlightPicture() {
    QPixmap picture(kTileWidth, kTileHeight);
    // A new pixmap holds undefined pixels. Clearing it keeps the corners outside the rounded
    // rectangle see-through.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, kTileHeight);
    fill.setColorAt(0, QColor(0xd8, 0xea, 0xfb));
    fill.setColorAt(1, QColor(0x9c, 0xc8, 0xf0));
    p.setBrush(fill);
    p.setPen(QColor(0x5a, 0x9a, 0xd8));
    // The half-pixel inset centres the one pixel outline on whole pixels, from 0.5 to 117.5
    // across, so no edge is cut off or smeared by antialiasing.
    p.drawRoundedRect(QRectF(0.5, 0.5, kTileWidth - 1, kTileHeight - 1), 6, 6);
    return picture;
}

// The tile icons, drawn here: 0 defragment, 1 automatic, 2 schedule, 3 options, 4 companion.
QPixmap tileIcon(int kind) {
    QPixmap picture(kTileIconSize, kTileIconSize);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x25, 0x4f, 0x8c), 2));
    switch (kind) {
    case 0:  // blocks falling into order
        // Each bar ends at y = 30: the first starts at 26 with height 4, the last at 8 with height
        // 22. Changing one of the two formulas alone breaks the common base line.
        for (int i = 0; i < 4; ++i) p.fillRect(4 + i * 6, 26 - i * 6, 5, 4 + i * 6, QColor(0x29, 0x3c, 0xe7));
        break;
    case 1:  // a circular arrow
        // Qt counts arc angles in sixteenths of a degree. The arc starts at 30 degrees and sweeps
        // 300 counter-clockwise, leaving a 60 degree gap on the right for the stroke below.
        p.drawArc(QRectF(5, 5, 22, 22), 30 * 16, 300 * 16);
        p.drawLine(24, 7, 27, 12);
        break;
    case 2:  // a calendar page
        p.drawRect(5, 7, 22, 20);
        p.drawLine(5, 13, 27, 13);
        p.fillRect(10, 17, 4, 4, QColor(0x29, 0x3c, 0xe7));
        break;
    case 3:  // a gear
        p.drawEllipse(QPointF(16, 16), 7, 7);
        // Eight teeth, 45 degrees apart, run from radius 9 to 13 around the centre (16, 16). The
        // transform is made anew on each pass, so the angles don't add up; i = 2 draws from (16,
        // 25) to (16, 29).
        for (int i = 0; i < 8; ++i) {
            QTransform t;
            t.translate(16, 16);
            t.rotate(45 * i);
            p.drawLine(t.map(QPointF(9, 0)), t.map(QPointF(13, 0)));
        }
        break;
    case 4:  // a rising line
        p.drawPolyline(QPolygonF({QPointF(4, 26), QPointF(12, 18), QPointF(18, 22), QPointF(28, 8)}));
        break;
    }
    // A kind outside 0 to 4 matches no case and yields a fully transparent picture.
    return picture;
}

// The parent owns the new widget, and the object name is what findChild, and so Control, looks it
// up by. Renaming a control therefore breaks lookups by its old name.
template <typename T>
T* named(QWidget* parent, const char* name) {
    auto* w = new T(parent);
    w->setObjectName(name);
    return w;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const char* caption, int x, int y, int w) {
    auto* c = named<QCheckBox>(parent, name);
    c->setText(caption);
    c->setGeometry(x, y, w, 20);
    return c;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, int x, int y) {
    auto* b = named<QPushButton>(parent, name);
    b->setText(caption);
    b->setGeometry(x, y, kButtonWidth, kButtonHeight);
    return b;
}

// Callers connect valueChanged only after this returns. That matters for a minimum above 0: a new
// slider stands at 0, so setRange(1, 10) moves it to 1 and emits the signal before a handler is
// attached.
QSlider* slider(QWidget* parent, const char* name, int min, int max, int x, int y, int w) {
    auto* s = named<QSlider>(parent, name);
    s->setOrientation(Qt::Horizontal);
    s->setTickPosition(QSlider::NoTicks);
    s->setRange(min, max);
    // Qt's default page step of 10 would cross the whole range of these short sliders in one click
    // on the groove; 1 moves a single position.
    s->setPageStep(1);
    s->setGeometry(x, y, w, 22);
    return s;
}

// With items given, the first one becomes current at once. With an empty list the current index
// stays -1 until items are added.
QComboBox* comboBox(QWidget* parent, const char* name, const QStringList& items, int x, int y, int w) {
    auto* c = named<QComboBox>(parent, name);
    c->addItems(items);
    c->setEditable(false);
    c->setGeometry(x, y, w, 24);
    return c;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, int x, int y, int w) {
    auto* l = named<QLabel>(parent, name);
    l->setText(caption);
    l->setGeometry(x, y, w, 18);
    return l;
}

}  // namespace

// The cut is worked out at each paint from the current width, so a resize or font change needs no
// extra code and text() is never altered. The base class is not called, so only plain text is
// drawn, not a pixmap or rich text.
void TElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = contentsRect();
    p.drawText(area, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

// The settings object is kept by reference and must outlive the pages. The controls are built
// first because the chooser's handlers and ShowPage use them. The host is moved into FHost, so the
// body must read FHost and not the emptied parameter.
TSettingsPages::TSettingsPages(TSetting& setting, TSettingsHost host, std::function<std::vector<TVolumeEntry>()> volumes)
    : FSetting(setting), FHost(std::move(host)) {
    BuildTiles();
    BuildOptionPage();
    BuildAutoGroup();
    BuildSchedulePage();
    ChooseVolumeForm = new TChooseVolumeForm(FHost.Window, std::move(volumes));
    connect(ChooseVolumeForm.data(), &TChooseVolumeForm::Deactivated, this, [this] { ChooserDeactivate(); });
    // A list signal that arrives while FApplying is set comes from the program filling the
    // controls, not from the user, and must not enable Apply.
    connect(ChooseVolumeForm.data(), &TChooseVolumeForm::ListClicked, this, [this] {
        if (!FApplying) AutoApplyBtn->setEnabled(true);
    });
    TScheduleTimeForm::Register(FHost.Window, &FSetting.FLanguage);
    ShowPage("manualdefrag", ImageDefragNow);
}

TSettingsPages::~TSettingsPages() {
    // Undoes the Register call of the constructor, which was given the address of the language
    // inside FSetting. The settings object must still exist at this point.
    TScheduleTimeForm::Unregister();
    delete ChooseVolumeForm.data();  // null when the window has already deleted it
}

// The table holds the addresses of the member pointers, so one loop can fill the panel, highlight,
// caption and mouse label of each tile. Its order matters: the index sets both the vertical place
// and the icon passed to tileIcon.
void TSettingsPages::BuildTiles() {
    QWidget* column = FHost.TilePanel;
    struct TTile {
        QWidget** Panel;
        QLabel** Highlight;
        QLabel** Caption;
        QLabel** Mouse;
        const char *PanelName, *HighlightName, *CaptionName, *MouseName, *Text;
    } tiles[] = {
        {&PanelDefrag, &ImageDefragNow, &DefragNowBtn, &Label_DefragNow, "PanelDefrag", "ImageDefragNow", "DefragNowBtn",
         "Label_DefragNow", "Defrag Now!"},
        {&PanelAutoDefrag, &ImageAutoDefrag, &AutoDefragBtn, &Label_AutoDefrag, "PanelAutoDefrag", "ImageAutoDefrag",
         "AutoDefragBtn", "Label_AutoDefrag", "Auto Defrag"},
        {&PanelSchedule, &ImageSchedule, &ScheduleBtn, &Label_Schedule, "PanelSchedule", "ImageSchedule", "ScheduleBtn",
         "Label_Schedule", "Schedule"},
        {&PanelOption, &ImageOption, &OptionBtn, &Label_option, "PanelOption", "ImageOption", "OptionBtn", "Label_option",
         "Option"},
        {&PanelCLM, &ImageDonate, &CareBtn, &Label_Donate, "PanelCLM", "ImageDonate", "CareBtn", "Label_Donate", "Speed up PC!"},
    };
    const QPixmap highlight = highlightPicture();
    for (int i = 0; i < 5; ++i) {
        TTile& t = tiles[i];
        // A window that places the tile panels itself keeps them; the pages fill them.
        QWidget* panel = column->findChild<QWidget*>(t.PanelName, Qt::FindDirectChildrenOnly);
        // Only direct children were searched, so a widget of the same name deeper in the column is
        // not taken for the tile.
        if (!panel) {
            panel = named<QWidget>(column, t.PanelName);
            panel->setGeometry(kTileLeft, kTileTop + i * kTileStep, kTileWidth, kTileHeight);
        }
        // The companion tile's picture, caption and cover belong to the companion panel when
        // that module has filled it (it animates and opens its page); the tile only keeps them.
        if (QLabel* ownCaption = panel->findChild<QLabel*>(t.CaptionName, Qt::FindDirectChildrenOnly)) {
            *t.Panel = panel;
            *t.Highlight = panel->findChild<QLabel*>(t.HighlightName, Qt::FindDirectChildrenOnly);
            *t.Caption = ownCaption;
            *t.Mouse = panel->findChild<QLabel*>(t.MouseName, Qt::FindDirectChildrenOnly);
            // Only a complete set is kept. Such a tile gets no icon here and no event filter on
            // its mouse label. If the highlight or mouse label is missing, the code below builds
            // new parts and overwrites the pointers just set.
            if (*t.Highlight && *t.Mouse) continue;
        }
        // Sizes come from the panel and not from the constants, because a panel placed by the
        // window may have other measures.
        const int tileWidth = panel->width(), tileHeight = panel->height();
        // Sibling widgets stack in the order they are made, so the highlight has to come first to
        // lie behind the icon and the caption.
        QLabel* picture = named<QLabel>(panel, t.HighlightName);
        picture->setPixmap(highlight.scaled(tileWidth, tileHeight));
        picture->setGeometry(0, 0, tileWidth, tileHeight);
        picture->setVisible(false);
        QLabel* icon = named<QLabel>(panel, (std::string(t.PanelName) + "Icon").c_str());
        icon->setPixmap(tileIcon(i));
        // In a 118 by 72 tile the icon lands at (43, 8) and ends at y = 40; the caption runs from
        // 44 to 64, so the two don't touch.
        icon->setGeometry((tileWidth - kTileIconSize) / 2, tileHeight / 2 - kTileIconSize + 4, kTileIconSize, kTileIconSize);
        QLabel* caption = named<QLabel>(panel, t.CaptionName);
        caption->setText(t.Text);
        caption->setAlignment(Qt::AlignCenter);
        caption->setGeometry(0, tileHeight / 2 + 8, tileWidth, 20);
        QLabel* mouse = named<QLabel>(panel, t.MouseName);
        mouse->setGeometry(0, 0, tileWidth, tileHeight);
        mouse->setCursor(Qt::PointingHandCursor);
        mouse->setAttribute(Qt::WA_Hover);
        // The cover label has no text, so its object name is exposed to accessibility tools this
        // way.
        mouse->setAccessibleDescription(QString("id:") + t.MouseName);
        // QLabel has no clicked signal; its mouse events reach this object through eventFilter.
        mouse->installEventFilter(this);
        // The cover must stay on top of the panel's other children, or they would take the mouse
        // in its place.
        mouse->raise();
        *t.Panel = panel;
        *t.Highlight = picture;
        *t.Caption = caption;
        *t.Mouse = mouse;
    }
    // The options tile is also reached through its caption and its panel.
    OptionBtn->installEventFilter(this);
    PanelOption->installEventFilter(this);
}

void TSettingsPages::BuildOptionPage() {
    QWidget* page = Page("Option");
    OptionPageGroup = named<QGroupBox>(page, "OptionPageGroup");
    OptionPageGroup->setTitle("General");
    OptionPageGroup->setGeometry(kOptionGroupLeft, 10, kOptionGroupWidth, 170);
    // Leaves the 15 pixel left margin free on the right as well: 594 - 30 = 564.
    const int w = kOptionGroupWidth - 30;
    CloseSetCheck =
        checkBox(OptionPageGroup, "CloseSetCheck", "Minimize to system tray when program is closed. (Recommended)", 15, 24, w);
    AutoLoadCheck = checkBox(OptionPageGroup, "AutoLoadCheck", "Load automatically at Windows startup(Recommended)", 15,
                             24 + kOptionRowStep, w);
    AutoUpdateCheck =
        checkBox(OptionPageGroup, "AutoUpdateCheck", "Automatically Check for Updates", 15, 24 + 2 * kOptionRowStep, w);
    TrayCheck = checkBox(OptionPageGroup, "TrayCheck", "Enable tray prompt", 15, 24 + 3 * kOptionRowStep, w);
    // The extra 3 pixels centre the 18 pixel label on the 24 pixel combo box beside it.
    Label_language = label(OptionPageGroup, "Label_language", "Select the language:", 15, 24 + 4 * kOptionRowStep + 3, 160);
    Label_language->adjustSize();
    ComboBox_Language = comboBox(OptionPageGroup, "ComboBox_Language", {}, 180, 24 + 4 * kOptionRowStep, 140);

    GroupBox_DefragOptions = named<QGroupBox>(page, "GroupBox_DefragOptions");
    GroupBox_DefragOptions->setTitle("Defragment");
    GroupBox_DefragOptions->setGeometry(kOptionGroupLeft, 190, kOptionGroupWidth, 140);
    SilentCheck =
        checkBox(GroupBox_DefragOptions, "SilentCheck", "Enable Smart Silent Technology While Defrag(Recommend)", 15, 24, w);
    BatteryCheck = checkBox(GroupBox_DefragOptions, "BatteryCheck", "Stop defrag while using battery(Recommend)", 15,
                            24 + kOptionRowStep, w);
    CheckBox_Exclude_largefile =
        checkBox(GroupBox_DefragOptions, "CheckBox_Exclude_largefile", "", 15, 24 + 2 * kOptionRowStep, w);
    TrackBar_Exclude_largefile =
        slider(GroupBox_DefragOptions, "TrackBar_Exclude_largefile", kExcludeMin, kExcludeMax, 33, 24 + 3 * kOptionRowStep, 300);

    const int buttonsTop = 345;
    // Each button takes a slot of 88 pixels counted back from the right edge at 596: OK at 332,
    // Apply at 420, Cancel at 508, ending at 588.
    SettingOkBtn = button(page, "SettingOkBtn", "OK", kOptionGroupLeft + kOptionGroupWidth - 3 * (kButtonWidth + 8), buttonsTop);
    SettingApplyBtn =
        button(page, "SettingApplyBtn", "Apply", kOptionGroupLeft + kOptionGroupWidth - 2 * (kButtonWidth + 8), buttonsTop);
    SettingCancelBtn =
        button(page, "SettingCancelBtn", "Cancel", kOptionGroupLeft + kOptionGroupWidth - kButtonWidth - 8, buttonsTop);
    SettingApplyBtn->setEnabled(false);

    // clicked is not emitted by setChecked, so setting these boxes from code doesn't run the
    // handler. With toggled it would.
    for (QCheckBox* c :
         {CloseSetCheck, AutoLoadCheck, AutoUpdateCheck, TrayCheck, SilentCheck, BatteryCheck, CheckBox_Exclude_largefile})
        connect(c, &QCheckBox::clicked, this, [this] { OptionControlClick(); });
    // activated follows a choice by the user only, not a change of index made from code.
    connect(ComboBox_Language, &QComboBox::activated, this, [this] { OptionControlClick(); });
    // Unlike clicked and activated, valueChanged also fires when code moves the slider, so its
    // handler runs in both cases.
    connect(TrackBar_Exclude_largefile, &QSlider::valueChanged, this, [this] { TrackBar_Exclude_largefileChange(); });
    connect(SettingApplyBtn, &QPushButton::clicked, this, [this] { SettingApplyBtnClick(); });
    connect(SettingOkBtn, &QPushButton::clicked, this, [this] { SettingOkBtnClick(); });
    connect(SettingCancelBtn, &QPushButton::clicked, this, [this] { SettingCancelBtnClick(); });
    RefreshExcludeCaption();
}

void TSettingsPages::BuildAutoGroup() {
    QWidget* page = Page("autodefrag");
    // The parts placed directly on the page are offset from this host value, so the whole block
    // moves with it: the group covers top + 22 to top + 192 and the buttons follow 8 pixels below.
    const int top = FHost.AutoGroupTop;
    autoimg = named<QLabel>(page, "autoimg");
    autoimg->setGeometry(kOptionGroupLeft, top, 16, 16);
    autoimglabel = label(page, "autoimglabel", "", kOptionGroupLeft + 22, top, 400);

    AutoDefragGroup = named<QGroupBox>(page, "AutoDefragGroup");
    AutoDefragGroup->setTitle("Options");
    AutoDefragGroup->setGeometry(kOptionGroupLeft, top + 22, kOptionGroupWidth, 170);
    const int w = kOptionGroupWidth - 30;
    EnableTidewellCheck = checkBox(AutoDefragGroup, "EnableTidewellCheck", "Enable Auto Defrag", 15, 24, 200);
    ComboBox_AutoDefrag_Method =
        comboBox(AutoDefragGroup, "ComboBox_AutoDefrag_Method",
                 {"Auto defrag system volume", "Auto defrag all volumes", "Auto defrag choosed volumes"}, 360, 22, 200);
    Label_Choosed_Volumes = new TElidedLabel(AutoDefragGroup);
    Label_Choosed_Volumes->setObjectName("Label_Choosed_Volumes");
    // The width of 582 - 360 = 222 pixels is fixed, so a longer text is drawn with an ellipsis.
    Label_Choosed_Volumes->setGeometry(360, 48, kAutoMethodRight - 360, 18);
    Label_Choosed_Volumes->setVisible(false);
    CheckBox_CpuLimit = checkBox(AutoDefragGroup, "CheckBox_CpuLimit", "", 15, 24 + 2 * kOptionRowStep, w);
    // The 4 pixels taken off move the slider closer to its check box: that ends at 76 + 20 = 96
    // and the slider starts at 98.
    TrackBar_StopDefrag_CPUuage =
        slider(AutoDefragGroup, "TrackBar_StopDefrag_CPUuage", kCpuMin, kCpuMax, 33, 24 + 3 * kOptionRowStep - 4, 300);
    CheckBox_Start_AutoDefrag = checkBox(AutoDefragGroup, "CheckBox_Start_AutoDefrag", "", 15, 24 + 4 * kOptionRowStep, w);
    TrackBar_StartAuto_Time =
        slider(AutoDefragGroup, "TrackBar_StartAuto_Time", kIdleMin, kIdleMax, 33, 24 + 5 * kOptionRowStep - 4, 300);

    const int buttonsTop = top + 200;
    Button_Optimal_Settings = button(page, "Button_Optimal_Settings", "Use Optimal Settings", kOptionGroupLeft, buttonsTop);
    // The helper gives each button a width of 80; this widens the button to 150 for its longer
    // caption.
    Button_Optimal_Settings->setFixedWidth(150);
    AutoCancelBtn = button(page, "AutoCancelBtn", "Cancel", kOptionGroupLeft + kOptionGroupWidth - kButtonWidth - 8, buttonsTop);
    AutoApplyBtn =
        button(page, "AutoApplyBtn", "Apply", kOptionGroupLeft + kOptionGroupWidth - 2 * (kButtonWidth + 8), buttonsTop);
    AutoApplyBtn->setEnabled(false);

    connect(EnableTidewellCheck, &QCheckBox::clicked, this, [this] { EnableTidewellCheckClick(); });
    connect(CheckBox_CpuLimit, &QCheckBox::clicked, this, [this] { AutoCheckClick(); });
    connect(CheckBox_Start_AutoDefrag, &QCheckBox::clicked, this, [this] { AutoCheckClick(); });
    connect(TrackBar_StopDefrag_CPUuage, &QSlider::valueChanged, this, [this] { TrackBar_StopDefrag_CPUuageChange(); });
    connect(TrackBar_StartAuto_Time, &QSlider::valueChanged, this, [this] { TrackBar_StartAuto_TimeChange(); });
    connect(ComboBox_AutoDefrag_Method, &QComboBox::activated, this, [this] { ComboBox_AutoDefrag_MethodChange(); });
    connect(Button_Optimal_Settings, &QPushButton::clicked, this, [this] { Button_Optimal_SettingsClick(); });
    connect(AutoApplyBtn, &QPushButton::clicked, this, [this] { AutoApplyBtnClick(); });
    connect(AutoCancelBtn, &QPushButton::clicked, this, [this] { AutoCancelBtnClick(); });
    RefreshCpuCaption();
    RefreshIdleCaption();
}

void TSettingsPages::BuildSchedulePage() {
    QWidget* page = Page("schedule");
    ScheduleTaskDesc = label(page, "ScheduleTaskDesc", "Schedule Task", kOptionGroupLeft, 4, 400);
    QFont bold = ScheduleTaskDesc->font();
    bold.setBold(true);
    ScheduleTaskDesc->setFont(bold);
    ScheduleDefragDesc = label(page, "ScheduleDefragDesc",
                               "Select the volume you want to defrag with schedule,and choose the defrag method,and "
                               "set the options you wanted",
                               kOptionGroupLeft, 22, kOptionGroupWidth);
    ScheduleDefragDesc->setWordWrap(true);
    // Replaces the height of 18 set by the helper, so the wrapped text has room for more than one
    // line; it now ends at y = 56.
    ScheduleDefragDesc->setFixedHeight(34);
    const int top = 260;
    ScheduleCheck = checkBox(page, "ScheduleCheck", "Enable Schedule ", kOptionGroupLeft, top, 200);
    labelschedule = label(page, "labelschedule", "Schedule:", kOptionGroupLeft, top + 30, 90);
    scheduletimelabel = label(page, "scheduletimelabel", "", kOptionGroupLeft + 95, top + 30, 380);
    scheduletimelabel->setCursor(Qt::PointingHandCursor);
    scheduletimelabel->setFont(bold);
    scheduletimelabel->installEventFilter(this);
    labelaction = label(page, "labelaction", "Action:", kOptionGroupLeft, top + 62, 90);
    ComboBox_Action =
        comboBox(page, "ComboBox_Action", {"Defrag", "Fast Optimize", "Deep Optimize"}, kOptionGroupLeft + 95, top + 58, 160);
    ScheduleConfigBtn = button(page, "ScheduleConfigBtn", "Schedule Config", kOptionGroupLeft + 280, top + 58);
    // A new check box is unticked, so the controls that depend on the schedule start disabled to
    // match ScheduleCheck.
    ScheduleConfigBtn->setEnabled(false);
    scheduletimelabel->setEnabled(false);

    connect(ScheduleCheck, &QCheckBox::clicked, this, [this] { ScheduleCheckClick(); });
    connect(ScheduleConfigBtn, &QPushButton::clicked, this, [this] { ScheduleConfigBtnClick(); });
    connect(ComboBox_Action, &QComboBox::activated, this, [this] { ComboBox_ActionChange(); });
    // The host may come without a schedule list; the rest of the page works the same then.
    if (FHost.ScheduleList)
        connect(FHost.ScheduleList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
            // itemChanged fires for any change to an item, from code as well as from the user.
            // Only changes in column 0 made while FApplying is clear count as a click on the list.
            if (!FApplying && column == 0) ScheduleListClick();
        });
}

// Names are compared with case, so "Option" and "option" differ. The Build methods pass the result
// on as a parent without a check, and a null parent would turn their controls into separate
// windows, so the host must have its named pages ready before the constructor runs.
QWidget* TSettingsPages::Page(const QString& name) const {
    if (!FHost.PageControl) return nullptr;
    for (int i = 0; i < FHost.PageControl->count(); ++i)
        if (FHost.PageControl->widget(i)->objectName() == name) return FHost.PageControl->widget(i);
    return nullptr;
}

// Searches the whole window at any depth, so it also finds controls that this class didn't create.
// The result is null without a window or a match.
QWidget* TSettingsPages::Control(const char* name) const {
    return FHost.Window ? FHost.Window->findChild<QWidget*>(name) : nullptr;
}

}  // namespace tidewell::settingsui
