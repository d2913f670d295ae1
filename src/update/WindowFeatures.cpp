/*
 * Puts the panel controls and a raised link bar into widgets the caller supplies.
 */
#include "update/WindowFeatures.h"

#include "update/CarePanel.h"

#include <QWidget>

namespace tidewell::update {

void AttachWindowFeatures(QWidget* panelCLM, QWidget* linkParent, const QRect& linkArea, TOpen open, TReadText readText) {
    // Not moved here, because the links below still need `open`.
    if (panelCLM) new TCarePanel(panelCLM, open);
    auto* bar = new QWidget(linkParent);
    bar->setObjectName(QStringLiteral("PanelLinks"));
    bar->setGeometry(linkArea);
    new TLinkLabels(bar, std::move(open), std::move(readText));
    bar->raise();
}

}  // namespace tidewell::update
