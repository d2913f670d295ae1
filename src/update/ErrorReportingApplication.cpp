/*
 * Wraps Qt's event delivery so that an escaping exception becomes a report entry and the event
 * loop carries on.
 */
#include "update/ErrorReportingApplication.h"

#include "platform/folders/ProgramFolder.h"
#include "platform/folders/SpecialFolders.h"
#include "update/ErrorReport.h"

namespace tidewell::update {

// The base class is constructed first, so the folders are looked up with the application object
// already in place.
TErrorReportingApplication::TErrorReportingApplication(int& argc, char** argv)
    : QApplication(argc, argv), ReportFolders{platform::programFolder(), platform::configFolder()} {}

bool TErrorReportingApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        WriteErrorReport(ReportFolders, EntryForException(&e));
    } catch (...) {
        WriteErrorReport(ReportFolders, EntryForException(nullptr));
    }
    // Reached only after an exception: the event counts as not handled.
    return false;
}

}  // namespace tidewell::update
