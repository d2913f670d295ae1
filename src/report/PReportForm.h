#pragma once
// TReportForm: the report window, one tab per ticked volume, built afresh on every opening
// and destroyed when it closes. It only reads the reports.

#include "report/PReportTabContent.h"

#include <QDialog>

#include <functional>
#include <vector>

class QPushButton;
class QTabWidget;

namespace tidewell {

class TReportTab;

class TReportForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 517;
    static constexpr int kClientHeight = 542;
    static constexpr int kPagesHeight = 497;
    static constexpr int kCloseWidth = 75;
    static constexpr int kCloseHeight = 25;
    static constexpr int kCloseBottomGap = 10;

    explicit TReportForm(QWidget* parent = nullptr);

    /// The ticked volumes of the main window's list, in list order.
    std::function<std::vector<TReportVolume>()> Volumes = [] { return std::vector<TReportVolume>{}; };
    /// The context of this opening: texts, optimisation times, now.
    std::function<TReportContext()> Context = [] { return TReportContext{}; };
    /// Translates a window from the current language file (the main window's translator).
    std::function<void(QWidget*)> Translate;
    /// The window to centre on; none: the report stays where the platform puts it.
    QWidget* MainWindow = nullptr;

    QTabWidget* ReportPages() const { return FPages; }
    QPushButton* CloseBtn() const { return FClose; }
    int TabCount() const;
    TReportTab* Tab(int index) const;

    /// Builds the tabs (the opening's steps); run by showEvent.
    void FormShow();
    /// Destroys every tab.
    void FormClose();
    /// Keeps "Close" centred.
    void FormCanResize();
    void CloseBtnClick() { reject(); }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CentreOnMainWindow();

    QTabWidget* FPages;
    QPushButton* FClose;
};

}  // namespace tidewell
