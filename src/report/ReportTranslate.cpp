/*
 * Replaces the report window's texts with those of a lookup, passing the text now shown as the
 * default. It handles the window's own captions first, then each tab's labels and column captions,
 * and lays each tab out again at the end.
 */
#include "report/ReportTranslate.h"

#include "report/PReportForm.h"
#include "report/PReportTab.h"
#include "report/ReportListModel.h"

#include <QLabel>
#include <QPushButton>

namespace tidewell {

namespace {
QString Text(const TTextLookup& texts, const char* section, const QString& key, const QString& def) {
    return QString::fromStdString(texts(section, key.toStdString(), def.toStdString()));
}
}  // namespace

void TranslateReportForm(TReportForm& form, const TTextLookup& texts) {
    form.setWindowTitle(Text(texts, "ReportForm", "ReportForm.Caption", form.windowTitle()));
    form.CloseBtn()->setText(Text(texts, "ReportForm", "CloseBtn.Caption", form.CloseBtn()->text()));
    for (int i = 0; i < form.TabCount(); ++i) {
        TReportContent* content = form.Tab(i)->Content();
        for (QLabel* label : content->findChildren<QLabel*>()) {
            // Values are filled from the report; only titles carry design texts.
            if (label->objectName().isEmpty() || label->text().isEmpty()) continue;
            // Fill picks these two sentences from the report's figures under other keys, so a
            // lookup by control name would not match them.
            if (label->objectName() == "Label_Attention" || label->objectName() == "Label_Suggestion") continue;
            label->setText(Text(texts, "ReportContent", label->objectName() + ".Caption", label->text()));
        }
        QStringList captions = content->Model()->ColumnCaptions();
        for (int c = 0; c < captions.size(); ++c)
            captions[c] = Text(texts, "ReportContent", QString("ReportList.Column[%1].Caption").arg(c), captions[c]);
        content->Model()->SetColumnCaptions(captions);
        // New texts have new widths, and the titles are right-aligned by width.
        content->FrameCanResize();
    }
}

}  // namespace tidewell
