#include "update/LinkLabels.h"

#include "update/MakerLinks.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

namespace tidewell::update {

namespace {

QLabel* makeLink(QWidget* bar, const char* name, const char* caption, int& left)
{
    auto* label = new QLabel(QString::fromUtf8(caption), bar);
    label->setObjectName(QString::fromLatin1(name));
    label->setCursor(Qt::PointingHandCursor);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    label->adjustSize();
    label->move(left, (bar->height() - label->height()) / 2);
    left += label->width() + 12;
    return label;
}

}  // namespace

TLinkLabels::TLinkLabels(QWidget* bar, TOpen open, TReadText readText)
    : QObject(bar), FOpen(std::move(open)), FReadText(std::move(readText))
{
    int left = 4;
    LabelCheckUpdate = makeLink(bar, "LabelCheckUpdate", "Update", left);
    LabelFeedBack = makeLink(bar, "LabelFeedBack", "Feedback", left);
    Label_Tell_Friend = makeLink(bar, "Label_Tell_Friend", "Tell a friend", left);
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
