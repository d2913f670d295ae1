/*
 * Gathers the fixed drives with their file system and size, and shows them as check-box rows in a
 * popup. The constructor builds the list widget and fills it from the supplied volume function.
 * Afterwards the check states live only in the rows, and CheckedCaptions reads them back. Clicks,
 * check changes and hiding are passed on as signals for an owner to act on.
 */
#include "settingsui/PChooseVolume.h"

#include "platform/winapi/VolumeHold.h"
#include "platform/winapi/WinApi.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tidewell::settingsui {

namespace {

// The logical drive strings buffer, in characters.
constexpr win::DWORD kDriveStringsLength = 1024;
constexpr int kFileSystemColumnWidth = 70;
constexpr int kSizeColumnWidth = 60;

QString fromWide(const char16_t* text) { return QString::fromUtf16(text); }

}  // namespace

std::vector<TVolumeEntry> ListFixedVolumes() {
    std::vector<TVolumeEntry> volumes;
    char16_t buffer[kDriveStringsLength] = {};
    const win::DWORD length = win::GetLogicalDriveStringsW(kDriveStringsLength, buffer);
    // Zero means the call failed, and a length at or above the buffer size means the strings did
    // not fit; both give an empty list.
    if (length == 0 || length >= kDriveStringsLength) return volumes;
    // The buffer holds null-terminated strings closed by an empty one, so "C:\" advances the
    // pointer by 3 + 1 characters to the next root.
    for (const char16_t* root = buffer; *root; root += std::char_traits<char16_t>::length(root) + 1) {
        if (win::GetDriveTypeW(root) != win::DRIVE_FIXED) continue;
        const win::VolumeHold held(std::u16string(root, 2));  // both questions share one open
        char16_t fileSystem[64] = {};
        // A drive that cannot answer, such as one without a recognised file system, is left out
        // and the loop goes on.
        if (!win::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 64)) continue;
        win::ULARGE_INTEGER available = 0, total = 0, free = 0;
        if (!win::GetDiskFreeSpaceExW(root, &available, &total, &free)) continue;
        // Binary gigabytes: 500107862016 bytes give "465.76G".
        const double gigabytes = static_cast<double>(total) / (1024.0 * 1024.0 * 1024.0);
        volumes.push_back({fromWide(root), fromWide(fileSystem), QString::asprintf("%.2f", gigabytes) + "G"});
    }
    return volumes;
}

TChooseVolumeForm::TChooseVolumeForm(QWidget* parent, std::function<std::vector<TVolumeEntry>()> volumes)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), FVolumes(std::move(volumes)) {
    setObjectName("ChooseVolumeForm");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Listview_Choose_Volume = new QTreeWidget(this);
    Listview_Choose_Volume->setObjectName("Listview_Choose_Volume");
    Listview_Choose_Volume->setRootIsDecorated(false);
    Listview_Choose_Volume->setSelectionBehavior(QAbstractItemView::SelectRows);
    Listview_Choose_Volume->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Listview_Choose_Volume->setHeaderLabels({"Volumes", "FileSystem", "Size"});
    Listview_Choose_Volume->setColumnWidth(1, kFileSystemColumnWidth);
    Listview_Choose_Volume->setColumnWidth(2, kSizeColumnWidth);
    layout->addWidget(Listview_Choose_Volume);
    connect(Listview_Choose_Volume, &QTreeWidget::itemClicked, this, [this] { emit ListClicked(); });
    // Toggling a check box by mouse can raise both signals, so ListClicked may come twice; a
    // keyboard toggle is caught here.
    connect(Listview_Choose_Volume, &QTreeWidget::itemChanged, this, [this] { emit ListClicked(); });
    // Must come last, as it needs both the list widget and FVolumes.
    FillVolumeList();
}

void TChooseVolumeForm::FillVolumeList() {
    Listview_Choose_Volume->clear();
    // Setting flags and check states would otherwise raise itemChanged, and so ListClicked, for
    // the new rows.
    const QSignalBlocker quiet(Listview_Choose_Volume);
    for (const auto& v : FVolumes()) {
        auto* row = new QTreeWidgetItem(Listview_Choose_Volume, {v.Root, v.FileSystem, v.Size});
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
    }
    Listview_Choose_Volume->resizeColumnToContents(0);
    // Three volumes give 20 * 3 + 28 = 88 pixels; the width is kept.
    resize(width(), kChooserRowHeight * Listview_Choose_Volume->topLevelItemCount() + kChooserFrameHeight);
}

void TChooseVolumeForm::Translate(const TLanguage& language) {
    auto* header = Listview_Choose_Volume->headerItem();
    for (int i = 0; i < header->columnCount(); ++i) {
        const std::string key = "Listview_Choose_Volume.Column[" + std::to_string(i) + "].Caption";
        // The present caption is the default, so a missing key leaves the header unchanged.
        header->setText(i, QString::fromStdString(language.ReadText("ChooseVolumeForm", key, header->text(i).toStdString())));
    }
}

void TChooseVolumeForm::ShowAt(const QPoint& screenPos) {
    move(screenPos);
    show();
    activateWindow();
    Listview_Choose_Volume->setFocus();
}

std::vector<QString> TChooseVolumeForm::CheckedCaptions() const {
    std::vector<QString> captions;
    for (int i = 0; i < Listview_Choose_Volume->topLevelItemCount(); ++i) {
        auto* row = Listview_Choose_Volume->topLevelItem(i);
        if (row->checkState(0) == Qt::Checked) captions.push_back(row->text(0));
    }
    return captions;
}

bool TChooseVolumeForm::event(QEvent* e) {
    // A popup closes when the user clicks elsewhere; that is its deactivation.
    if (e->type() == QEvent::Hide) emit Deactivated();
    return QWidget::event(e);
}

}  // namespace tidewell::settingsui
