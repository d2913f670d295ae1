#pragma once
// TReportContent: the frame of one report tab. The attention banner, the run's figures, the
// list of files in pieces and, after an analysis, the suggestion.

#include "engine/ReportRules.h"

#include <QFrame>

#include <array>
#include <functional>

class QLabel;
class QTableView;

namespace tidewell {

class TImageRect;
class TImageNote;
class TReportListModel;

/// What one tab shows: the volume's report and its engine's state.
struct TReportVolume {
    const TDefragReport* Report = nullptr;
    std::uint8_t State = 0;
};

/// What a frame needs besides its volume.
struct TReportContext {
    TTextLookup Texts = DefaultTexts();
    /// VolumeOptimizeTime of a drive letter; 0 for never.
    std::function<double(char)> OptimizeTime = [](char) { return 0.0; };
    double Now = 0;
    char Decimal = '.';
    /// Runs pending window events; called before the first row and every 100 rows.
    std::function<void()> Pump;
};

class TReportContent : public QFrame {
    Q_OBJECT
public:
    /// The frame's design size and the tops of its rows.
    static constexpr int kDesignWidth = 451;
    static constexpr int kDesignHeight = 304;
    static constexpr int kFirstPairTop = 16;
    static constexpr int kPairStep = 16;
    static constexpr int kBeforeTop = 211;
    static constexpr int kAfterTop = 230;
    static constexpr int kListTop = 248;
    static constexpr int kSuggestionRoom = 25;
    static constexpr int kSuggestionGap = 5;
    static constexpr int kValueGap = 5;
    static constexpr int kBannerWidth = 445;
    static constexpr int kBannerHeight = 57;
    static constexpr int kBannerTop = 30;
    static constexpr int kBannerCap = 11;
    static constexpr int kFirstColumnNarrowing = 18;
    static constexpr int kPathColumnSlack = 25;
    static constexpr int kAttentionPixels = 19;
    static constexpr int kAttentionMinPixels = 11;

    explicit TReportContent(QWidget* parent = nullptr);

    /// Fills the frame from a volume's report (the building steps of the window's opening).
    void Fill(const TReportVolume& volume, const TReportContext& context);

    TReportListModel* Model() const { return FModel; }
    QTableView* List() const { return FList; }
    /// A column header click: flips the shared direction and re-sorts by that column.
    void ReportListColumnClick(int column);
    /// Lays the frame out for its width (run on every resize).
    void FrameCanResize();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* Label(const char* name, const QString& text);
    void FitAttention();

    // Titles and values in the order of the design, pairs 0..13.
    std::array<QLabel*, 14> FTitles{};
    std::array<QLabel*, 14> FValues{};
    TImageRect* FBanner = nullptr;
    TImageNote* FAttentionImage = nullptr;
    QLabel* FAttention = nullptr;
    QTableView* FList = nullptr;
    TReportListModel* FModel = nullptr;
    TImageNote* FSuggestionImage = nullptr;
    QLabel* FSuggestionCaption = nullptr;
    QLabel* FSuggestion = nullptr;
    bool FDefragged = false;
};

}  // namespace tidewell
