/*
 * Wraps one report frame in a layout without margins, so the frame is resized, and lays itself
 * out, with the tab.
 */
#include "report/PReportTab.h"

#include "report/PReportTabContent.h"

#include <QVBoxLayout>

namespace tidewell {

TReportTab::TReportTab(QWidget* parent) : QWidget(parent), FContent(new TReportContent(this)) {
    setObjectName("ReportTab");
    // The frame fills the tab.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FContent);
}

}  // namespace tidewell
