/*
 * Builds three underlined labels that act as links and passes their clicks, like those of the tray
 * entries, to an open function supplied by the caller. The constructor lays the labels out and
 * installs the object as their event filter. The filter recognises the clicked label and calls its
 * click method, which picks the target.
 */
#include "update/LinkLabels.h"

#include "update/MakerLinks.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

namespace tidewell::update {

namespace {

QLabel* makeLink(QWidget* bar, const char* name, const char* caption) {
    auto* label = new QLabel(QString::fromUtf8(caption), bar);
    label->setObjectName(QString::fromLatin1(name));
    label->setCursor(Qt::PointingHandCursor);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    bar->layout()->addWidget(label);
    return label;
}

}  // namespace

TLinkLabels::TLinkLabels(QWidget* bar, TOpen open, TReadText readText)
    : QObject(bar), FOpen(std::move(open)), FReadText(std::move(readText)) {
    // A layout places the links again whenever a translation changes their texts: side by
    // side towards the right edge in a wide bar, one below the other in a tall one.
    const bool wide = bar->width() > bar->height();
    // Must come before the makeLink calls, which add their label to bar->layout(). The cast gives
    // both branches of the conditional one pointer type.
    QBoxLayout* layout = wide ? static_cast<QBoxLayout*>(new QHBoxLayout(bar)) : new QVBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(wide ? 12 : 4);
    // The stretch takes up the spare room: placed first it pushes the row to the right, placed
    // last it holds the column at the top. A 300 by 20 bar gets the row, a 100 by 100 one the
    // column.
    if (wide) layout->addStretch(1);
    LabelCheckUpdate = makeLink(bar, "LabelCheckUpdate", "Update");
    LabelFeedBack = makeLink(bar, "LabelFeedBack", "Feedback");
    Label_Tell_Friend = makeLink(bar, "Label_Tell_Friend", "Tell a friend");
    if (!wide) layout->addStretch(1);
    for (QLabel* l : {LabelCheckUpdate, LabelFeedBack, Label_Tell_Friend}) l->installEventFilter(this);
}

void TLinkLabels::LabelCheckUpdateClick() { FOpen(DownloadPage()); }

void TLinkLabels::LabelFeedBackClick() { FOpen(ForumPage()); }

void TLinkLabels::Label_Tell_FriendClick() {
    // The texts are asked for at each click, not stored; without a reader the English defaults are
    // used.
    const std::string subject = FReadText ? FReadText("MailSubject", kMailSubjectDefault) : kMailSubjectDefault;
    const std::string body = FReadText ? FReadText("MailBody", kMailBodyDefault) : kMailBodyDefault;
    FOpen(TellAFriendLink(subject, body));
}

bool TLinkLabels::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested first, because only a mouse event may be cast to QMouseEvent.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == LabelCheckUpdate)
            LabelCheckUpdateClick();
        else if (watched == LabelFeedBack)
            LabelFeedBackClick();
        else if (watched == Label_Tell_Friend)
            Label_Tell_FriendClick();
    }
    return QObject::eventFilter(watched, event);
}

void OpenTrayLink(const QString& menuItemName, const TOpen& open) {
    if (menuItemName == QLatin1String("MenuHomePage"))
        open(HomePage());
    else if (menuItemName == QLatin1String("MenuFeedBack"))
        open(ForumPage());
}

}  // namespace tidewell::update
