#pragma once
// TranslateComponent: sets the texts of a window and everything it holds from the current
// language file. The section is the component's object name; keys are
//   <component>.Caption              the window title, a label, button, check box, radio
//                                    button, group box, tool button or menu item (QAction)
//   <picture>.hint                   the hint of a TImage
//   <list>.Column[i].Caption         the columns of a QTreeWidget
//   <combo>.Items[i].Caption         the items of a QComboBox (its selection is kept)
// Only the exact classes named here are translated (a derived class with a class name of
// its own is not). A missing key leaves the present text. A child whose dynamic property
// "translateSection" is true is translated as a section of its own (frames and tabs).

#include "settings/Language.h"

class QObject;

namespace tidewell {

void TranslateComponent(const TLanguage& language, QObject* component);

}  // namespace tidewell
