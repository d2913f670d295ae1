#include "update/LinkLabels.h"

#include "update/MakerLinks.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

namespace tidewell::update {

namespace {

QLabel* makeLink(QWidget* bar, const char* name, const char* caption, int& next)
{
    auto* label = new QLabel(QString::fromUtf8(caption), bar);
    label->setObjectName(QString::fromLatin1(name));
    label->setCursor(Qt::PointingHandCursor);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    label->adjustSize();
    if (bar->width() > bar->height()) {
        label->move(next, (bar->height() - label->height()) / 2);
        next += label->width() + 12;
    } else {
        label->move(0, next);
        next += label->height() + 4;
    }
    return label;
}

}  // namespace

TLinkLabels::TLinkLabels(QWidget* bar, TOpen open, TReadText readText)
    : QObject(bar), FOpen(std::move(open)), FReadText(std::move(readText))
{
    int next = bar->width() > bar->height() ? 4 : 0;
    LabelCheckUpdate = makeLink(bar, "LabelCheckUpdate", "Update", next);
    LabelFeedBack = makeLink(bar, "LabelFeedBack", "Feedback", next);
    Label_Tell_Friend = makeLink(bar, "Label_Tell_Friend", "Tell a friend", next);
    for (QLabel* l : {LabelCheckUpdate, LabelFeedBack, Label_Tell_Friend})
        l->installEventFilter(this);
}

void TLinkLabels::LabelCheckUpdateClick() { FOpen(DownloadPage()); }

void TLinkLabels::LabelFeedBackClick() { FOpen(ForumPage()); }

void TLinkLabels::Label_Tell_FriendClick()
{
    const std::string subject = FReadText ? FReadText("MailSubject", kMailSubjectDefault) : kMailSubjectDefault;
    const std::string body = FReadText ? FReadText("MailBody", kMailBodyDefault) : kMailBodyDefault;
    FOpen(TellAFriendLink(subject, body));
}

bool TLinkLabels::eventFilter(QObject* watched, QEvent* event)
{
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

void OpenTrayLink(const QString& menuItemName, const TOpen& open)
{
    if (menuItemName == QLatin1String("MenuHomePage"))
        open(HomePage());
    else if (menuItemName == QLatin1String("MenuFeedBack"))
        open(ForumPage());
}

}  // namespace tidewell::update
