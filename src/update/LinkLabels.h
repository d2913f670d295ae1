#pragma once
// The window's links to the maker: "Update" (`LabelCheckUpdate`), "Feedback"
// (`LabelFeedBack`) and "Tell a friend" (`Label_Tell_Friend`), and the tray menu's
// "HomePage" and "FeedBack". Each opens its page (or the mail link) through `open`.

#include <QObject>

#include <functional>
#include <string>

class QLabel;
class QString;
class QWidget;

namespace tidewell::update {

using TOpen = std::function<void(const std::string&)>;
/// Reads a text of section "M" of the current language: (key, English default) → text.
using TReadText = std::function<std::string(const std::string&, const std::string&)>;

class TLinkLabels : public QObject {
    Q_OBJECT
public:
    /// Makes the three labels as children of `bar` with a hand cursor, side by side towards
    /// its right edge when the bar is wider than tall, else one below the other from its top,
    /// and opens their targets when clicked. The bar must have no layout of its own.
    TLinkLabels(QWidget* bar, TOpen open, TReadText readText);

    QLabel* LabelCheckUpdate;
    QLabel* LabelFeedBack;
    QLabel* Label_Tell_Friend;

    void LabelCheckUpdateClick();
    void LabelFeedBackClick();
    void Label_Tell_FriendClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TOpen FOpen;
    TReadText FReadText;
};

/// The tray entries by the names of their menu items ("MenuHomePage", "MenuFeedBack"); other
/// names open nothing.
void OpenTrayLink(const QString& menuItemName, const TOpen& open);

}  // namespace tidewell::update
