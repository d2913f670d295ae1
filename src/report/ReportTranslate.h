#pragma once
// The report window's own texts from the language file: sections "ReportForm" and
// "ReportContent" (captions by control name, the list's column captions). A stand-in for the
// main window's TranslateComponent over the widget tree, for the report's controls only.

#include "engine/ReportFormat.h"

namespace tidewell {

class TReportForm;

void TranslateReportForm(TReportForm& form, const TTextLookup& texts);

}  // namespace tidewell
