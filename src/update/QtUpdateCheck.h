#pragma once
// The window's side of the update check: the prompt as a message box on the window thread
// while the check's thread waits, and the check's folders and server.

#include "update/UpdateThread.h"

class QWidget;

namespace tidewell::update {

/// The environment of a check started from the window: the program's folder, the temporary
/// folder, the update server ($TIDEWELL_UPDATE_URL or the build's), the user's date form, a
/// Yes/No message box owned by `owner` (caption "Norvane Tidewell Update Info") and the
/// desktop's "open". Synchronize runs on the application's thread and waits; called on that
/// thread itself it runs at once.
TUpdateEnvironment WindowUpdateEnvironment(QWidget* owner);

}  // namespace tidewell::update
