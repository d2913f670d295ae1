// TMainForm: the manual defragment page: commands, list behaviour, the button rules and
// the legend.

#include "mainwindow/PMainForm.h"

#include "mainwindow/Pictures.h"
#include "mainwindow/TImage.h"
#include "settings/Messages.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCursor>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeWidget>

namespace tidewell {

namespace {
// Red goes in the lowest byte and blue in the third: RGB (255, 128, 0) gives 255 + 128 * 256 =
// 33023. Alpha is dropped.
TColor ToBgr(const QColor& c) { return TColor(c.red() | (c.green() << 8) | (c.blue() << 16)); }
// Paused and stopping states are not in this list, so UpdateButtons counts a paused row as busy.
bool IdleState(std::uint8_t s) { return s == esIdle || s == esAnalyzed || s == esDefragged; }
}  // namespace

int TMainForm::RowCount() const { return int(FRows.size()); }
// at() throws std::out_of_range for a bad row, and a negative row becomes a huge size_t and throws
// too. The pointer is borrowed; the row in FRows keeps the worker.
TDefragThread* TMainForm::Worker(int row) const { return FRows.at(size_t(row)).Worker.get(); }
mapcanvas::TQtMapCanvas* TMainForm::MapCanvas(int row) const { return FRows.at(size_t(row)).Canvas.get(); }
// The list items and FRows share one row number, so both must hold the volumes in the same order.
// The polling code takes the first character of this caption as the drive letter.
QString TMainForm::RowCaption(int row) const { return manulist->topLevelItem(row)->text(0); }
bool TMainForm::RowChecked(int row) const { return manulist->topLevelItem(row)->checkState(0) == Qt::Checked; }
void TMainForm::SetRowChecked(int row, bool checked) {
    manulist->topLevelItem(row)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}
// A relaxed load gives a snapshot of the state and orders no other data the worker writes. The row
// is not range-checked here, unlike in Worker().
std::uint8_t TMainForm::State(int row) const {
    return FRows[size_t(row)].Worker->FDefrag->FState.load(std::memory_order_relaxed);
}

// Index -1, an empty selection, falls to the default and means plain defragmentation.
std::uint8_t TMainForm::MethodFromBox() const {
    switch (ComboBox_FastOrOptDefrag->currentIndex()) {
    case 1: return dmFastOptimize;
    case 2: return dmDeepOptimize;
    default: return dmDefrag;
    }
}

// Sends one command to the checked rows from top to bottom. With rows 0, 1 and 2 checked and row 1
// throwing, row 0 has its command, row 2 gets none and the result is false. With no row checked
// nothing is sent and the result is true.
bool TMainForm::CommandEach(const std::function<void(TDefragThread&)>& command) {
    // A refusal stops at that row; the rows before it keep their command.
    try {
        for (int i = 0; i < RowCount(); ++i)
            if (RowChecked(i)) command(*Worker(i));
    } catch (const std::exception& e) {
        qWarning("tidewell: %s", e.what());
        // This is a full polling tick, not just a repaint: it also advances FTickCount, runs the
        // automatic mode and handles notices. It runs after a refusal too, because earlier rows
        // may already have changed state.
        Timer_GetDefragRuntimeDataTimer();
        return false;
    }
    Timer_GetDefragRuntimeDataTimer();
    return true;
}

void TMainForm::ManuAnalyzeBtnClick() {
    // Read once before the loop, so all the checked rows get the same method.
    const std::uint8_t method = MethodFromBox();
    CommandEach([method](TDefragThread& w) { w.AnalyzeVolume(method); });
}

void TMainForm::ManuDefragBtnClick() {
    const std::uint8_t method = MethodFromBox();
    CommandEach([method](TDefragThread& w) { w.DefragVolume(cmdManual, method); });
}

void TMainForm::ManuPauseBtnClick() {
    CommandEach([](TDefragThread& w) { w.PauseDefrag(); });
}
void TMainForm::ManuResumeBtnClick() {
    CommandEach([](TDefragThread& w) { w.ResumeDefrag(); });
}
void TMainForm::ManuStopBtnClick() {
    CommandEach([](TDefragThread& w) { w.StopDefrag(); });
}

void TMainForm::ViewReportBtnClick() {
    // The hook is optional, and FShownVolume may lie outside the rows, so both are tested before
    // the call.
    if (Hooks.ViewReport && FShownVolume >= 0 && FShownVolume < RowCount()) Hooks.ViewReport(*this, FShownVolume);
}

void TMainForm::ComboBox_FastOrOptDefragChange() {
    // The order must match the combo box items and the cases in MethodFromBox: 0 defragment, 1
    // fast, 2 deep.
    static constexpr TMessageText kIntroductions[] = {
        {"DefragIntroduction", "Defragments only fragmented files without file placement optimization."},
        {"FastOptimizeIntroduction",
         "Defragments and fast organizes drive data to eliminate blank space for optimal disk performance."},
        {"DeepOptimizeIntroduction",
         "Defragments and intelligently organizes drive data for maximum program performance and long-lasting data "
         "contiguity. Please note that this process may need a long time."}};
    const int item = ComboBox_FastOrOptDefrag->currentIndex();
    // With no current item (-1) the label keeps its previous text, and the array is not read out
    // of range.
    if (item < 0 || item > 2) return;
    const TMessageText& t = kIntroductions[item];
    const std::string text = FSetting ? FSetting->FLanguage.ReadText(kMessageSection, t.Key, t.Default) : std::string(t.Default);
    Label_Defrag_Introduction->setText(QString::fromStdString(text));
    // Translations differ in length, so the fit has to follow the new text.
    FitIntroduction();
}

void TMainForm::CheckBox_auto_shutdownClick() {
    // The reminder belongs to switching the option on; clearing the box shows nothing.
    if (!CheckBox_auto_shutdown->isChecked()) return;
    const std::string text = FSetting
                                 ? FSetting->FLanguage.ReadText(kMessageSection, "Turnoff", "Please close other applications")
                                 : std::string("Please close other applications");
    ShowMessage(QString::fromStdString(text));
}

void TMainForm::SyncSelection() {
    // Selection follows the check marks.
    if (FUpdatingSelection) return;
    // setSelected can raise selection signals that lead back into this method. While the flag is
    // set such a nested call returns at once, so the loop finishes on its own.
    FUpdatingSelection = true;
    for (int i = 0; i < manulist->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = manulist->topLevelItem(i);
        const bool checked = item->checkState(0) == Qt::Checked;
        if (item->isSelected() != checked) item->setSelected(checked);
    }
    FUpdatingSelection = false;
}

// The selection is matched to the check marks first, then the tick refreshes the status columns
// and, through the shown row, the buttons.
void TMainForm::manulistClick() {
    SyncSelection();
    Timer_GetDefragRuntimeDataTimer();
}

// Picture 1 marks the shown row, so all rows go back to picture 3 before one gets it. The next
// tick reads FShownVolume to pick the map and progress to display. The row must be valid;
// manulistMouseDown checks it beforehand.
void TMainForm::MakeShown(int row) {
    for (int i = 0; i < manulist->topLevelItemCount(); ++i) manulist->topLevelItem(i)->setIcon(0, pictures::ManuImage(3));
    FShownVolume = row;
    manulist->topLevelItem(row)->setIcon(0, pictures::ManuImage(1));
}

void TMainForm::manulistMouseDown(int row, bool onCheckBox) {
    // The call arrives through the event queue with a row number worked out earlier, and that
    // number is -1 for an item that is not top-level.
    if (row < 0 || row >= RowCount()) return;
    if (onCheckBox) SyncSelection();
    // Only a checked row can become the shown one here. Clicking an unchecked row leaves
    // FShownVolume as it was.
    if (RowChecked(row))
        MakeShown(row);
    else
        manulist->topLevelItem(row)->setIcon(0, pictures::ManuImage(3));
}

void TMainForm::manulistColumnClick() {
    QTreeWidgetItem* header = manulist->headerItem();
    // The header's user data holds the number of its current picture. At 5 a click checks all rows
    // and stores 4; at 4 the next click clears them and stores 5. Unset data reads as 0 and so
    // clears the rows.
    const bool checkAll = header->data(0, Qt::UserRole).toInt() == 5;
    header->setData(0, Qt::UserRole, checkAll ? 4 : 5);
    header->setIcon(0, pictures::ManuImage(checkAll ? 4 : 5));
    {
        // Holds back the list's own signals while the check marks change row by row. The block
        // ends with this scope, before SyncSelection, so selection signals go out normally again.
        const QSignalBlocker block(manulist);
        for (int i = 0; i < RowCount(); ++i) SetRowChecked(i, checkAll);
    }
    SyncSelection();
    manulist->viewport()->update();
}

// Watches left-button releases on the list and its header. The work is queued and the event is
// passed on, so both widgets still do their normal handling first.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint pos = me->position().toPoint();
        if (watched == manulist->viewport() && me->button() == Qt::LeftButton) {
            QTreeWidgetItem* item = manulist->itemAt(pos);
            if (item) {
                const int row = manulist->indexOfTopLevelItem(item);
                QStyleOptionViewItem option;
                option.initFrom(manulist);
                option.rect = manulist->visualItemRect(item);
                const int indicator = manulist->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, manulist);
                // The check box zone is the indicator plus 6 pixels from the item's left edge.
                // With the edge at 0 and an indicator of 13, x from 0 to 18 counts as the check
                // box.
                const bool onCheckBox = pos.x() < option.rect.left() + indicator + 6;
                // After the list has applied the click, so a clicked check box is toggled.
                QMetaObject::invokeMethod(
                    this,
                    [this, row, onCheckBox] {
                        manulistMouseDown(row, onCheckBox);
                        manulistClick();
                    },
                    Qt::QueuedConnection);
            }
        } else if (watched == manulist->header()->viewport() && me->button() == Qt::LeftButton) {
            // Only the "Volume" column's check-box picture toggles all rows.
            QHeaderView* header = manulist->header();
            // The section position includes horizontal scrolling. With column 0 scrolled to -10, a
            // click at x = 5 is 15 pixels into the section and still hits the 24-pixel picture
            // zone.
            if (header->logicalIndexAt(pos) == 0 && pos.x() - header->sectionViewportPosition(0) < 24)
                QMetaObject::invokeMethod(
                    this, [this] { manulistColumnClick(); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The checked rows drive the buttons together. A single checked row, or several that are all idle,
// follow the first one's state; several with a busy one among them leave just Stop usable.
void TMainForm::UpdateButtons() {
    int first = -1;
    int checked = 0;
    bool anyBusy = false;
    for (int i = 0; i < RowCount(); ++i) {
        if (!RowChecked(i)) continue;
        if (first < 0) first = i;
        ++checked;
        anyBusy = anyBusy || !IdleState(State(i));
    }
    // Moves horizontally only. Pause and Resume take the slot of whichever of Analyze and Defrag
    // is hidden.
    auto place = [](QPushButton* b, QPushButton* at) { b->move(at->x(), b->y()); };
    // With one idle and one defragmenting row checked, checked is 2 and anyBusy is true, so this
    // branch applies. It returns before ViewReportBtn is touched, which therefore keeps its last
    // setting.
    if ((checked >= 2 && anyBusy) || checked == 0) {
        ManuAnalyzeBtn->hide();
        ManuDefragBtn->show();
        ManuDefragBtn->setEnabled(false);
        ComboBox_FastOrOptDefrag->setEnabled(false);
        ManuPauseBtn->show();
        ManuPauseBtn->setEnabled(false);
        place(ManuPauseBtn, ManuAnalyzeBtn);
        ManuResumeBtn->hide();
        ManuStopBtn->show();
        ManuStopBtn->setEnabled(checked != 0);
        return;
    }
    // At least one row is checked here, so first is valid. If there are several they are all idle,
    // and the three idle states share one case below.
    const std::uint8_t s = State(first);
    ManuStopBtn->show();
    switch (s) {
    case esAnalyzing:
    case esAnalyzePaused:
        ManuAnalyzeBtn->show();
        ManuAnalyzeBtn->setEnabled(false);
        ManuDefragBtn->hide();
        ComboBox_FastOrOptDefrag->setEnabled(false);
        ManuPauseBtn->setVisible(s == esAnalyzing);
        ManuPauseBtn->setEnabled(true);
        place(ManuPauseBtn, ManuDefragBtn);
        ManuResumeBtn->setVisible(s == esAnalyzePaused);
        ManuResumeBtn->setEnabled(true);
        place(ManuResumeBtn, ManuDefragBtn);
        ManuStopBtn->setEnabled(true);
        break;
    case esAnalyzed:
    case esDefragged:
    case esIdle:
        ManuAnalyzeBtn->show();
        ManuAnalyzeBtn->setEnabled(true);
        ManuDefragBtn->show();
        ManuDefragBtn->setEnabled(true);
        ComboBox_FastOrOptDefrag->setEnabled(true);
        ManuPauseBtn->hide();
        ManuResumeBtn->hide();
        ManuStopBtn->setEnabled(false);
        break;
    case esDefragging:
    case esDefragPaused:
    case esStopping:
        ManuAnalyzeBtn->hide();
        ManuDefragBtn->show();
        ManuDefragBtn->setEnabled(false);
        ComboBox_FastOrOptDefrag->setEnabled(false);
        // While stopping, Pause stays visible but greyed, and Stop is greyed too, so a second stop
        // cannot be requested from here.
        ManuPauseBtn->setVisible(s != esDefragPaused);
        ManuPauseBtn->setEnabled(s == esDefragging);
        place(ManuPauseBtn, ManuAnalyzeBtn);
        ManuResumeBtn->setVisible(s == esDefragPaused);
        ManuResumeBtn->setEnabled(true);
        place(ManuResumeBtn, ManuAnalyzeBtn);
        ManuStopBtn->setEnabled(s != esStopping);
        break;
    default: break;
    }
    // Notices tests this enabled state before it opens a report by itself.
    ViewReportBtn->setEnabled(s == esDefragged || s == esAnalyzed);
}

void TMainForm::ImageMapClick(TImage* swatch) {
    QColor chosen = QColorDialog::getColor(swatch->Fill(), this, QString(), QColorDialog::ColorDialogOptions());
    // Cancelling the dialog returns an invalid colour, and then nothing is stored.
    if (chosen.isValid() && FSetting) {
        swatch->SetFill(chosen);
        // Read from the window, save and apply: the colour lands under the swatch's tag.
        for (TImage* s : Swatches) FSetting->color[s->Tag] = static_cast<std::int32_t>(ToBgr(s->Fill()));
        try {
            // A failed save is only logged; the new colour stays in memory and is still applied to
            // the window.
            FSetting->Save();
        } catch (const std::exception& e) {
            qWarning("tidewell: %s", e.what());
        }
        ApplyToWindow();
    }
    // Runs after a cancel too, since the pointer may have left the swatch while the dialog was
    // open.
    Image_Main_OutblockMouseLeave();
}

// Serves both entering and leaving: the real pointer position decides, not the kind of event.
void TMainForm::ImageMapMouseEnterLeaver(TImage* swatch) {
    const QPoint pointer = Panel_DefragNow->mapFromGlobal(QCursor::pos());
    if (swatch->geometry().contains(pointer)) {
        swatch->move(swatch->x(), kSwatchHoverTop);
        Image_Main_Outblock->move(swatch->x() - 2, swatch->y() - 2);
        Image_Main_Outblock->show();
        // The order matters: the frame is raised first and the swatch after it, so the swatch ends
        // up on top of its frame.
        Image_Main_Outblock->raise();
        swatch->raise();
        FHintWindow->setText(swatch->Hint);
        FHintWindow->adjustSize();
        // The hint is placed in screen coordinates. A swatch at x = 100 with width 20 puts it at
        // panel x = 130.
        FHintWindow->move(Panel_DefragNow->mapToGlobal(QPoint(swatch->x() + swatch->width() + 10, swatch->y() - 5)));
        FHintWindow->show();
        return;
    }
    // The frame reaches 2 pixels beyond the swatch's left and top edges. Without this test, moving
    // onto that rim would drop the swatch at once.
    if (Image_Main_Outblock->isVisible() && Image_Main_Outblock->geometry().contains(pointer)) return;
    FHintWindow->hide();
    swatch->move(swatch->x(), kSwatchTop);
    Image_Main_Outblock->hide();
}

void TMainForm::Image_Main_OutblockMouseLeave() {
    const QPoint pointer = Panel_DefragNow->mapFromGlobal(QCursor::pos());
    if (Image_Main_Outblock->isVisible() && Image_Main_Outblock->geometry().contains(pointer)) return;
    // Puts the swatches with a positive tag back, whichever was lifted; one with tag 0 is not
    // moved.
    for (TImage* s : Swatches)
        if (s->Tag > 0) s->move(s->x(), kSwatchTop);
    FHintWindow->hide();
    Image_Main_Outblock->hide();
}

}  // namespace tidewell
