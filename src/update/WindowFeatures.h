#pragma once
// Hangs the maker's features on the main window: the companion panel's controls inside its
// `PanelCLM`, and the top bar's three links at the window's top right.

#include "update/LinkLabels.h"

class QWidget;

namespace tidewell::update {

/// The width of the top bar that holds "Update", "Feedback" and "Tell a friend".
inline constexpr int kTopLinksWidth = 250;
inline constexpr int kTopLinksHeight = 20;

/// Builds the panel's controls into `panelCLM` and a top bar `PanelTopLinks` with the three
/// links on `window`. Both open their targets through `open`.
void AttachWindowFeatures(QWidget* window, QWidget* panelCLM, TOpen open, TReadText readText);

}  // namespace tidewell::update
