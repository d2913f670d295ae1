/*
 * Creates the report and shutdown dialogs as children of the main form and wires them to it
 * through callbacks. The callbacks capture the form by reference and the dialogs by raw pointer,
 * which relies on the form owning both dialogs. The report asks for its volumes and context on
 * each opening, so it sees the ticks and settings of that moment.
 */
#include "report/AttachToMainWindow.h"

#include "components/Pictures.h"
#include "mainwindow/PMainForm.h"
#include "mainwindow/TranslateComponent.h"
#include "report/PReportForm.h"
#include "shutdown/PShutdown.h"
#include "shutdown/PowerService.h"

#include <QCheckBox>
#include <QLocale>
#include <QTimer>

namespace tidewell {

void AttachReportAndShutdown(TMainForm& form) {
    InitPictureResources();
    auto* report = new TReportForm(&form);
    report->MainWindow = &form;
    report->Volumes = [&form] {
        std::vector<TReportVolume> volumes;
        for (int i = 0; i < form.RowCount(); ++i) {
            if (!form.RowChecked(i)) continue;
            const TDefrag& engine = *form.Worker(i)->FDefrag;
            // The report pointer is borrowed from the engine and may be null;
            // TReportForm::FormShow skips such a volume.
            volumes.push_back({engine.FReport.get(), engine.FState.load(std::memory_order_relaxed)});
        }
        return volumes;
    };
    report->Context = [&form] {
        TReportContext context;
        const TSetting* setting = form.Setting();
        // Without settings, Texts and OptimizeTime keep the defaults of TReportContext. With them,
        // both callbacks hold the raw pointer, so the context must not outlive the settings.
        if (setting) {
            context.Texts = [setting](std::string_view section, std::string_view key, std::string_view def) {
                return setting->FLanguage.ReadText(section, key, def);
            };
            context.OptimizeTime = [setting](char letter) {
                // The range check guards the index; a lower-case letter also gives 0.0.
                return letter >= 'A' && letter <= 'Z' ? setting->VolumeOptimizeTime[letter] : 0.0;
            };
        }
        context.Now = ReportNow();
        const QString decimal = QLocale().decimalPoint();
        // Decimal is a single char, so a separator that is longer or outside ASCII falls back to a
        // point. A German comma is kept.
        context.Decimal = decimal.size() == 1 && decimal[0].unicode() < 0x80 ? char(decimal[0].unicode()) : '.';
        return context;
    };
    report->Translate = [&form](QWidget* window) {
        if (form.Setting()) TranslateComponent(form.Setting()->FLanguage, window);
    };
    // The int argument is ignored because the ticked rows decide what is shown. exec() returns
    // only when the dialog closes.
    form.Hooks.ViewReport = [report](TMainForm&, int) { report->exec(); };
    form.Hooks.ReportVisible = [report] { return report->isVisible(); };

    auto* shutdown = new TShutdown(std::make_shared<TDBusPowerService>(), &form);
    shutdown->MainWindow = &form;
    shutdown->UncheckAutoShutdown = [&form] { form.CheckBox_auto_shutdown->setChecked(false); };
    shutdown->PausePolling = [&form](bool paused) {
        if (paused)
            form.Timer_GetDefragRuntimeData->stop();
        else
            form.Timer_GetDefragRuntimeData->start();
    };
    form.Hooks.ShowShutdown = [shutdown](TMainForm&) { shutdown->exec(); };
}

}  // namespace tidewell
