#include "report/ReportListModel.h"

namespace tidewell {

namespace {
// Used for cells and headers alike, so a caption lines up with its column.
int ColumnAlignment(int column) {
    switch (column) {
    case rcFragment:
    case rcSize: return int(Qt::AlignRight | Qt::AlignVCenter);
    case rcResult: return int(Qt::AlignCenter);
    default: return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
}
}  // namespace

TReportListModel::TReportListModel(QObject* parent)
    : QAbstractTableModel(parent), FCaptions{"FileName", "Fragment", "Size", "Path", "Result"} {}

void TReportListModel::SetRows(std::unique_ptr<TReportRows> rows, char decimal) {
    beginResetModel();
    FRows = std::move(rows);
    FDecimal = decimal;
    endResetModel();
}

void TReportListModel::SortRows(int column, bool descending) {
    // A header click before the first SetRows has nothing to sort.
    if (!FRows) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    FRows->Sort(column, descending);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TReportListModel::SetColumnCaptions(const QStringList& captions) {
    // A list of any other length is ignored, which keeps FCaptions[section] in headerData within
    // bounds.
    if (captions.size() != kReportColumnCount) return;
    FCaptions = captions;
    emit headerDataChanged(Qt::Horizontal, 0, kReportColumnCount - 1);
}

int TReportListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a cell, and cells of a flat table have no children.
    return parent.isValid() || !FRows ? 0 : int(FRows->Rows().size());
}

int TReportListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kReportColumnCount; }

QString TReportListModel::CellText(int row, int column) const {
    if (!FRows || row < 0 || row >= int(FRows->Rows().size())) return {};
    const TReportRow& r = FRows->Rows()[std::size_t(row)];
    switch (column) {
    case rcFileName: return QString::fromUtf16(r.Name.data(), qsizetype(r.Name.size()));
    case rcFragment: return QString::number(r.Entry->ExtentCount);
    case rcSize: return QString::fromStdString(FormatReportSize(r.Entry->FileSize, FDecimal));
    case rcPath: return QString::fromUtf16(r.Folder.data(), qsizetype(r.Folder.size()));
    case rcResult: return QString::fromStdString(*r.Result);
    default: return {};
    }
}

QVariant TReportListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) return ColumnAlignment(index.column());
    return {};
}

QVariant TReportListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kReportColumnCount) return {};
    if (role == Qt::DisplayRole) return FCaptions[section];
    if (role == Qt::TextAlignmentRole) return ColumnAlignment(section);
    return {};
}

}  // namespace tidewell
