#pragma once
// The report list's model: the rows of one report (TReportRows) behind a table view, so a
// list of 200,000 entries costs one row record each and only the visible cells are drawn.

#include "engine/ReportRules.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>

namespace tidewell {

class TReportListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    /// The column widths of the list, by column.
    static constexpr int kColumnWidths[kReportColumnCount] = {160, 60, 70, 0, 80};

    explicit TReportListModel(QObject* parent = nullptr);

    /// Takes the rows of a report; `decimal` is the locale's separator for the sizes.
    void SetRows(std::unique_ptr<TReportRows> rows, char decimal);
    const TReportRows* Rows() const { return FRows.get(); }
    /// Re-sorts by the column, as CompareReportRows orders.
    void SortRows(int column, bool descending);
    void SetColumnCaptions(const QStringList& captions);
    QStringList ColumnCaptions() const { return FCaptions; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    /// The text of one cell, as shown.
    QString CellText(int row, int column) const;

private:
    std::unique_ptr<TReportRows> FRows;
    QStringList FCaptions;
    char FDecimal = '.';
};

}  // namespace tidewell
