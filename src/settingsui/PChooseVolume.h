#pragma once
// TChooseVolumeForm: the borderless popup under the automatic mode's method combo box that
// lists the fixed volumes with check boxes. It closes when it loses the focus; its owner
// then rebuilds the chosen-volumes label.

#include "settings/Language.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QTreeWidget;

namespace tidewell::settingsui {

/// One fixed volume as the lists show it.
struct TVolumeEntry {
    QString Root;        // "C:\"
    QString FileSystem;  // "NTFS"
    QString Size;        // "%.2fG"
};

/// The fixed volumes whose file system and size can be read, in the order of the logical
/// drive strings (the platform's drive table).
std::vector<TVolumeEntry> ListFixedVolumes();

/// The window's row height and frame: the popup is 20 pixels per row plus 28.
inline constexpr int kChooserRowHeight = 20;
inline constexpr int kChooserFrameHeight = 28;

class TChooseVolumeForm : public QWidget {
    Q_OBJECT
public:
    /// `volumes` lists the rows (ListFixedVolumes by default).
    explicit TChooseVolumeForm(QWidget* parent = nullptr, std::function<std::vector<TVolumeEntry>()> volumes = ListFixedVolumes);

    QTreeWidget* Listview_Choose_Volume = nullptr;

    /// Fills the list once, at creation.
    void FillVolumeList();
    /// Texts of the column headers from section "ChooseVolumeForm".
    void Translate(const TLanguage& language);
    /// Shows the popup with its top-left corner at `screenPos`.
    void ShowAt(const QPoint& screenPos);

    /// The checked rows' captions, in row order.
    std::vector<QString> CheckedCaptions() const;

signals:
    /// The popup lost the focus and closed.
    void Deactivated();
    /// A row was clicked (its check box may have changed).
    void ListClicked();

protected:
    bool event(QEvent* e) override;

private:
    std::function<std::vector<TVolumeEntry>()> FVolumes;
};

}  // namespace tidewell::settingsui
