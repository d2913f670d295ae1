#pragma once
// What the settings pages need from the main window that holds them. The main window fills
// this in once; every function may stay empty (that step is then skipped), so the pages also
// run inside a small test window.

#include "settings/Setting.h"

#include <QString>

#include <cstdint>
#include <functional>

class QStackedWidget;
class QTreeWidget;
class QWidget;

namespace tidewell::settingsui {

struct TSettingsHost {
    /// The main window: the re-layout finds the manual page's controls in it by object name
    /// (`Label_Tell_Friend`, `LabelTotalFiles`, `DiskBevel`, ...); missing ones are skipped.
    QWidget* Window = nullptr;
    /// The pages, without tabs, found in it by object name: "manualdefrag", "autodefrag",
    /// "schedule", "Option".
    QStackedWidget* PageControl = nullptr;
    /// The empty column on the left that takes the five tiles.
    QWidget* TilePanel = nullptr;
    /// The schedule page's volume list (one row per fixed volume, filled by the window).
    QTreeWidget* ScheduleList = nullptr;
    /// The window places its manual page's controls itself (shutdown check box, totals
    /// line, method combo box) after every translation; the re-layout then leaves them.
    bool LaysOutManualPage = false;
    /// Where the options group of the automatic page starts (below the status area).
    int AutoGroupTop = 190;

    /// The window's whole apply (its own part, then the pages' ApplyToWindow), which every
    /// change on the pages runs; empty: the pages' ApplyToWindow alone.
    std::function<void()> ApplyToWindow;
    /// Sets `Label_Defrag_Introduction` as the method combo box's change handler does.
    std::function<void()> RefreshMethodIntroduction;
    /// Hands the large-file limit (bytes, 0 = none) to every volume's engine.
    std::function<void(std::int64_t)> SetSizeLimit;
    /// The legend swatches by tag 1..8: read and set their fill colour.
    std::function<TSettingColor(int tag)> LegendColor;
    std::function<void(int tag, TSettingColor color)> SetLegendColor;
    /// Sets one category's colour on every volume's map, then (RepaintMaps) redraws them all.
    std::function<void(TSettingColor color, std::uint8_t category)> SetMapColor;
    std::function<void()> RepaintMaps;
    /// The companion-product tile was clicked.
    std::function<void()> CompanionTileClick;
    /// The full path of the running program, for the jobs; empty: the application's own.
    QString ProgramPath;
};

}  // namespace tidewell::settingsui
