#pragma once
// Hangs the maker's features on the main window: the companion panel's controls inside its
// `PanelCLM`, and the three links ("Update", "Feedback", "Tell a friend") in a bar of their
// own, `PanelLinks`, wherever the window has room for it.

#include "update/LinkLabels.h"

#include <QRect>

class QWidget;

namespace tidewell::update {

/// The size of the link bar when the links stand side by side.
inline constexpr int kLinkBarWidth = 440;  // room for the longer translations
inline constexpr int kLinkBarHeight = 20;

/// The link bar's place in a window of that size: its bottom right corner. (The window's
/// pages start at its top edge, so the bar cannot stand there.)
inline QRect LinkAreaAtBottomRight(const QSize& window) {
    return QRect(window.width() - kLinkBarWidth - 8, window.height() - kLinkBarHeight - 4, kLinkBarWidth, kLinkBarHeight);
}

/// Builds the panel's controls into `panelCLM` (when given) and the link bar as a child of
/// `linkParent` at `linkArea` (the links side by side in a wide area, stacked in a tall one).
/// Both open their targets through `open`.
void AttachWindowFeatures(QWidget* panelCLM, QWidget* linkParent, const QRect& linkArea, TOpen open, TReadText readText);

}  // namespace tidewell::update
