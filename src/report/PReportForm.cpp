/*
 * Lays out the report dialog and rebuilds its tabs for each opening. showEvent runs FormShow,
 * which takes the data from the Volumes and Context callbacks and fills one tab per volume that
 * has a report. Closing by button ends in done, which destroys the tabs through FormClose.
 */
#include "report/PReportForm.h"

#include "report/PReportTab.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>

namespace tidewell {

TReportForm::TReportForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ReportForm");
    setWindowTitle("Report");
    resize(kClientWidth, kClientHeight);
    FPages = new QTabWidget(this);
    FPages->setObjectName("ReportPages");
    FPages->setAccessibleDescription("id:ReportPages");
    FPages->setGeometry(0, 0, kClientWidth, kPagesHeight);
    FClose = new QPushButton("Close", this);
    FClose->setObjectName("CloseBtn");
    FClose->setAccessibleDescription("id:CloseBtn");
    FClose->resize(kCloseWidth, kCloseHeight);
    connect(FClose, &QPushButton::clicked, this, &TReportForm::CloseBtnClick);
    // Places the button now, without waiting for the first resize event.
    FormCanResize();
}

int TReportForm::TabCount() const { return FPages->count(); }

// Gives nullptr for an index out of range, as QTabWidget::widget does.
TReportTab* TReportForm::Tab(int index) const { return qobject_cast<TReportTab*>(FPages->widget(index)); }

void TReportForm::FormShow() {
    // Clears tabs left by a showing that ended without done, such as a plain hide, so they don't
    // appear twice.
    FormClose();
    // Fetched once, so the tabs share the same time and texts.
    TReportContext context = Context();
    if (!context.Pump) {
        // User input waits until the tabs are built: a click on "Close" in the middle of the
        // build would destroy the tab being filled.
        context.Pump = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    }
    for (const TReportVolume& volume : Volumes()) {
        if (!volume.Report) continue;
        auto* tab = new TReportTab(FPages);
        FPages->addTab(tab, QString::fromStdU16String(volume.Report->FVolumeName));
        // The tab is made current before its size is read, and the content takes that size before
        // Fill runs.
        FPages->setCurrentWidget(tab);
        tab->Content()->resize(FPages->currentWidget()->size());
        tab->Content()->Fill(volume, context);
    }
    if (FPages->count() > 0) FPages->setCurrentIndex(0);
    // Runs after the tabs are built, so their widgets are already in the window being translated.
    if (Translate) Translate(this);
    // One pixel wider and back runs the frames' layout with the final sizes, and the window
    // keeps its size from one opening to the next.
    resize(width() + 1, height());
    resize(width() - 1, height());
    CentreOnMainWindow();
}

void TReportForm::FormClose() {
    while (FPages->count() > 0) {
        QWidget* page = FPages->widget(0);
        // removeTab does not delete the page, hence the explicit delete.
        FPages->removeTab(0);
        delete page;
    }
}

void TReportForm::FormCanResize() {
    // At the initial 517 by 542 the button lands at x 258 - 37 = 221 and y 542 - 25 - 10 = 507,
    // below pages 497 high.
    FClose->move(width() / 2 - FClose->width() / 2, height() - kCloseHeight - kCloseBottomGap);
    FPages->setGeometry(0, 0, width(), height() - (kClientHeight - kPagesHeight));
}

void TReportForm::CentreOnMainWindow() {
    if (!MainWindow) return;
    const QRect main = MainWindow->frameGeometry();
    const QRect own = frameGeometry();
    move(main.left() + (main.width() - own.width()) / 2, main.top() + (main.height() - own.height()) / 2);
}

void TReportForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimised
    // window, and must not rebuild the tabs.
    if (!event->spontaneous()) FormShow();
}

void TReportForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FormCanResize();
}

void TReportForm::done(int result) {
    // Hides the dialog first, so the tabs are not seen disappearing.
    QDialog::done(result);
    FormClose();
}

}  // namespace tidewell
