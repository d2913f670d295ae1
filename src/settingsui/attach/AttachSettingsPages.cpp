/*
 * Connects the main window to the settings pages through the form's ApplyToWindow hook. The hook
 * first applies the window's own settings, then builds the pages once settings are available, and
 * finally runs the pages' part. The pages reach back into the window only through the callbacks
 * collected in hostOf, which hold a reference to the form and so must not be called after it is
 * gone.
 */
#include "settingsui/attach/AttachSettingsPages.h"

#include "mainwindow/PMainForm.h"
#include "mainwindow/TImage.h"
#include "settingsui/PSettingsPages.h"

#include <QPointer>

#include <memory>

namespace tidewell::settingsui {

namespace {

// Red goes in the lowest byte: red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023, or
// 0x0080FF.
TSettingColor toBgr(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

TSettingsHost hostOf(TMainForm& form) {
    TSettingsHost host;
    host.Window = &form;
    host.PageControl = form.PageControl;
    host.TilePanel = form.TilePanel;
    host.ScheduleList = form.ScheduleList;
    host.AutoGroupTop = kAutoStatusBottom;
    host.LaysOutManualPage = true;  // TMainForm::LayoutManualPage measures and places them
    host.ApplyToWindow = [&form] { form.ApplyToWindow(); };
    host.RefreshMethodIntroduction = [&form] { form.ComboBox_FastOrOptDefragChange(); };
    // Rows are looked up at call time, and those without a worker or an engine are skipped. The
    // relaxed store makes the number itself atomic but orders no other data around it.
    host.SetSizeLimit = [&form](std::int64_t bytes) {
        for (int row = 0; row < form.RowCount(); ++row)
            if (TDefragThread* worker = form.Worker(row); worker && worker->FDefrag)
                worker->FDefrag->FSizeLimit.store(bytes, std::memory_order_relaxed);
    };
    // The window's own apply sets the swatches and the maps; the pages only read the swatches.
    host.LegendColor = [&form](int tag) -> TSettingColor {
        for (TImage* s : form.Swatches)
            if (s->Tag == tag) return toBgr(s->Fill());
        // With no swatch for the tag, the colour comes from the settings, so the tag must be a
        // valid index there.
        return form.Setting()->color[tag];
    };
    return host;
}

}  // namespace

void AttachSettingsPages(TMainForm& form) {
    // The outer shared pointer is one slot that both lambdas hold; it starts empty because the
    // pages can only be built later, inside the hook.
    auto pages = std::make_shared<std::unique_ptr<TSettingsPages>>();
    QObject::connect(&form, &QObject::destroyed, [pages] { pages->reset(); });
    form.Hooks.ApplyToWindow = [pages](TMainForm& f) {
        f.ApplySettings();
        // Built at most once. A call that comes before the settings exist runs only the window's
        // part, and the next call tries again.
        if (!*pages && f.Setting()) *pages = std::make_unique<TSettingsPages>(*f.Setting(), hostOf(f));
        if (*pages) (*pages)->ApplyToWindow();
    };
}

}  // namespace tidewell::settingsui
