#pragma once
// The application object of the windowed program: every exception that escapes an event
// handler on the window thread is appended to the error report (bugreport.txt in the
// program's folder, else in the configuration folder) and the program goes on; nothing is
// shown. Qt does not let exceptions cross its event loop, so they are caught where each
// event is delivered.

#include <QApplication>

#include <string>
#include <vector>

namespace tidewell::update {

class TErrorReportingApplication : public QApplication {
public:
    TErrorReportingApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    /// Where the report goes, first that works first. Default: the program's folder, then
    /// the configuration folder.
    std::vector<std::string> ReportFolders;
};

}  // namespace tidewell::update
