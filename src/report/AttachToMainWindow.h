#pragma once
// Hangs the report window and the shutdown window on the main window's hook points: "View
// Report" and the notices open the report of the ticked volumes; a finished run with "Turn
// off computer after defragment" checked shows the shutdown window.

namespace tidewell {

class TMainForm;

/// Creates both windows (owned by the form) and sets the form's hooks. Call before FormCreate.
void AttachReportAndShutdown(TMainForm& form);

}  // namespace tidewell
