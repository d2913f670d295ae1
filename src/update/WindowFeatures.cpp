#include "update/WindowFeatures.h"

#include "update/CarePanel.h"

#include <QWidget>

namespace tidewell::update {

void AttachWindowFeatures(QWidget* window, QWidget* panelCLM, TOpen open, TReadText readText)
{
    if (panelCLM)
        new TCarePanel(panelCLM, open);
    auto* bar = new QWidget(window);
    bar->setObjectName(QStringLiteral("PanelTopLinks"));
    bar->setGeometry(window->width() - kTopLinksWidth, 0, kTopLinksWidth, kTopLinksHeight);
    new TLinkLabels(bar, std::move(open), std::move(readText));
    bar->raise();
}

}  // namespace tidewell::update
