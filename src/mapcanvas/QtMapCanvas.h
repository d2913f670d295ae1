#pragma once
// The cluster map on the window: the map model (TDefragMap) draws into an image kept off
// the widget; the picture widget only blits that image in paintEvent. The caption goes to
// a label and the progress is kept for the polling tick. Every IMapCanvas call arrives on
// the window thread (through TQtShowThread), so nothing here is locked.
//
//   auto canvas = std::make_shared<TQtMapCanvas>();
//   map.SetShowThread(sync);               // see QtShowThread.h
//   map.AttachCanvas(canvas);              // draws the whole picture at once
//   canvas->GetImage()->setParent(Panel_DefragNow);  canvas->GetLabel()->setParent(...);
//
// The picture and the label are created without a parent; once the window parents them
// they die with it, otherwise with the canvas.

#include "map/MapCanvas.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace tidewell::mapcanvas {

/// The map picture: a fixed-size widget that paints its image.
class TMapPicture final : public QWidget {
    Q_OBJECT
public:
    explicit TMapPicture(QWidget* parent = nullptr);
    /// What is on screen (or will be at the next paint).
    const QImage& Image() const { return FImage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class TQtMapCanvas;
    QImage FImage;
};

class TQtMapCanvas final : public IMapCanvas {
public:
    TQtMapCanvas();
    ~TQtMapCanvas() override;
    TQtMapCanvas(const TQtMapCanvas&) = delete;
    TQtMapCanvas& operator=(const TQtMapCanvas&) = delete;

    /// The picture widget (590 x 180 for the engine's map), null once it was destroyed.
    TMapPicture* GetImage() const { return FPicture; }
    /// The caption label, null once it was destroyed.
    QLabel* GetLabel() const { return FLabel; }
    /// The last progress position drawn, 0..100.
    int Progress() const { return FProgress; }

    // IMapCanvas, window thread only.
    void SetGeometry(int width, int height, int blockWidth, int blockHeight, int columns, int rows) override;
    void DrawBlock(const TBlockPaint& block) override;
    void DrawCaption(const std::u16string& text) override;
    void DrawProgress(int position) override;
    void EndDraw() override;

    /// The colour a block is drawn in: 0x00BBGGRR to Qt's RGB.
    static QColor ToQColor(TColor color);

private:
    QPointer<TMapPicture> FPicture;
    QPointer<QLabel> FLabel;
    QRect FDirty;
    int FProgress = 0;
};

}  // namespace tidewell::mapcanvas
