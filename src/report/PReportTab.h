#pragma once
// TReportTab: one volume's page of the report window; it owns its frame.

#include <QWidget>

namespace tidewell {

class TReportContent;

class TReportTab : public QWidget {
    Q_OBJECT
public:
    explicit TReportTab(QWidget* parent = nullptr);
    TReportContent* Content() const { return FContent; }

private:
    TReportContent* FContent;
};

}  // namespace tidewell
