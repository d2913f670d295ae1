#pragma once
// TImage: a small picture control with a tag and a hint, as the legend swatches and their
// hover frame use it. It shows a fill colour or a pixmap and reports the pointer entering,
// leaving and clicking.

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace tidewell {

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    int Tag = 0;
    QString Hint;

    void SetFill(const QColor& color);
    QColor Fill() const { return FFill; }
    void SetPicture(const QPixmap& picture);

signals:
    void MouseEnter(TImage* self);
    void MouseLeave(TImage* self);
    void Clicked(TImage* self);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QColor FFill;
    QPixmap FPicture;
};

}  // namespace tidewell
