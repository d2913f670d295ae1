#pragma once
// launchpost's question and notice as Qt message boxes with the caption "Norvane Toolbar".

#include <string>

namespace tidewell::launchpost {

/// A Yes/No question; true on Yes. Needs a QApplication.
bool AskInMessageBox(const std::string& text);
/// A notice with an OK button. Needs a QApplication.
void TellInMessageBox(const std::string& text);

}  // namespace tidewell::launchpost
