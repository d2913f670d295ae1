// The picture components: TImageRect's rectangles and painting, TImageNote's ImageIndex
// rules, TStreamList's streams, and the naming of new items.
#include "components/PImageNote.h"
#include "components/PImageRect.h"
#include "components/PStreamList.h"
#include "components/Pictures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace tidewell {
namespace {

// A new QPixmap holds undefined pixels until fill() runs, and it needs a live QApplication, which
// main() creates before the tests.
QPixmap Filled(int w, int h, QColor colour) {
    QPixmap p(w, h);
    p.fill(colour);
    return p;
}

// One item is reused and only Align changes, so its four distinct numbers show which fields each
// alignment reads. In a 445 x 57 area, Right starts at 445 - 11 = 434 and ignores Left and Top.
TEST(ImageRect, AlignmentTable) {
    TImageItem item;
    item.Left = 7;
    item.Top = 3;
    item.Width = 11;
    item.Height = 20;
    const struct {
        TImageAlign align;
        // QRect's two-point constructor includes both corners, hence each - 1: Top runs from (0,
        // 0) to (444, 19), which is 445 x 20.
        QRect rect;  // (left, top) - (right, bottom), right and bottom excluded
    } rows[] = {
        {TImageAlign::Top, QRect(QPoint(0, 0), QPoint(445 - 1, 20 - 1))},
        {TImageAlign::Bottom, QRect(QPoint(0, 57 - 20), QPoint(445 - 1, 57 - 1))},
        {TImageAlign::Left, QRect(QPoint(0, 0), QPoint(11 - 1, 57 - 1))},
        {TImageAlign::Right, QRect(QPoint(434, 0), QPoint(445 - 1, 57 - 1))},
        {TImageAlign::Client, QRect(QPoint(0, 0), QPoint(445 - 1, 57 - 1))},
        {TImageAlign::None, QRect(QPoint(7, 3), QPoint(7 + 11 - 1, 3 + 20 - 1))},
        {TImageAlign::Custom, QRect(QPoint(7, 3), QPoint(7 + 11 - 1, 3 + 20 - 1))},
    };
    for (const auto& row : rows) {
        item.Align = row.align;
        EXPECT_EQ(ImageItemRect(item, 445, 57), row.rect) << int(row.align);
    }
}

TEST(ImageRect, PaintsItemsInOrderStretchedOrAtTheirOwnSize) {
    TImageRect rect;
    EXPECT_EQ(rect.size(), QSize(105, 105));
    rect.resize(445, 57);
    TImageItem& back = rect.Items().Add();  // client, stretched: covers everything
    EXPECT_EQ(back.Name, "Image_0");
    // The new item starts at the control's current size, so the resize has to come before Add().
    EXPECT_EQ(back.Width, 445);
    EXPECT_EQ(back.Height, 57);
    back.Picture = Filled(2, 2, Qt::blue);
    back.Align = TImageAlign::Client;
    back.Stretch = true;
    TImageItem& right = rect.Items().Add();  // docked right, stretched to 11 x 57
    // A single red pixel reaches the far corner (444, 56) only if it is stretched.
    right.Picture = Filled(1, 1, Qt::red);
    right.Align = TImageAlign::Right;
    right.Width = 11;
    right.Stretch = true;
    TImageItem& big = rect.Items().Add();  // not stretched: drawn whole from its corner
    // At (100, 5) a 40 x 40 picture covers columns 100 to 139 and rows 5 to 44; clipped to the
    // item it would stop at (109, 14).
    big.Picture = Filled(40, 40, Qt::green);
    big.Left = 100;
    big.Top = 5;
    big.Width = 10;
    big.Height = 10;
    TImageItem& hidden = rect.Items().Add();
    // Black would cover all the items before it if Visible were ignored.
    hidden.Picture = Filled(445, 57, Qt::black);
    hidden.Align = TImageAlign::Client;
    hidden.Visible = false;
    TImageItem& empty = rect.Items().Add();  // no picture: skipped
    empty.Align = TImageAlign::Client;
    EXPECT_EQ(empty.Name, "Image_4");

    // grab() renders the widget without showing it, so the changes made through the references
    // need no repaint first.
    const QImage shot = rect.grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(433, 30), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(434, 0), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(444, 56), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(139, 44), QColor(Qt::green));  // beyond its 10 x 10 rectangle
    EXPECT_EQ(shot.pixelColor(140, 44), QColor(Qt::blue));
}

TEST(ImageNote, ImageIndexRules) {
    TImageNote note;
    EXPECT_EQ(note.ImageIndex(), -1);
    for (QColor c : {QColor(Qt::red), QColor(Qt::green)}) note.Items().Add().Picture = Filled(4, 4, c);
    EXPECT_EQ(note.Items()[1].Name, "Picture_1");
    note.SetImageIndex(1);
    EXPECT_EQ(note.ImageIndex(), 1);
    EXPECT_EQ(note.Picture().toImage().pixelColor(0, 0), QColor(Qt::green));
    note.SetImageIndex(2);  // one past the end: nothing changes
    EXPECT_EQ(note.ImageIndex(), 1);
    EXPECT_EQ(note.Picture().toImage().pixelColor(0, 0), QColor(Qt::green));
    // -1 is the one negative index accepted; anything lower leaves index and picture alone.
    note.SetImageIndex(-2);
    EXPECT_EQ(note.ImageIndex(), 1);
    note.SetImageIndex(-1);
    EXPECT_EQ(note.ImageIndex(), -1);
    EXPECT_TRUE(note.Picture().isNull());
    // While loading, only the index is stored; the design picture stays.
    note.SetPicture(Filled(4, 4, Qt::blue));
    note.SetLoading(true);
    // Item 0 is red, so a picture that is still blue proves the item was not copied.
    note.SetImageIndex(0);
    EXPECT_EQ(note.ImageIndex(), 0);
    EXPECT_EQ(note.Picture().toImage().pixelColor(0, 0), QColor(Qt::blue));
    // Items copy only the picture on assignment; a deletion renames nothing.
    TPictureItem copy;
    copy.Name = "Mine";
    copy.Assign(note.Items()[0]);
    EXPECT_EQ(copy.Name, "Mine");
    note.Items().Delete(0);
    // The former second item has moved to index 0, so a name's number need not match its index.
    EXPECT_EQ(note.Items()[0].Name, "Picture_1");
    EXPECT_EQ(note.Items().Owner(), &note);
}

TEST(StreamList, StreamsComeBackAtPositionZeroAndResourcesLoad) {
    TStreamList list;
    TMemoryStreamItem& item = list.Items().Add();
    EXPECT_EQ(item.Name, "Stream_0");
    item.LoadData("0123456789");
    QBuffer& first = list.Stream(0);
    EXPECT_EQ(first.read(4), "0123");
    // The read above left the position at 4; asking for the stream again rewinds it.
    EXPECT_EQ(list.Stream(0).pos(), 0);
    EXPECT_EQ(list.Stream(0).readAll(), "0123456789");

    list.LoadFolder(":/tidewell/pictures");
    // Stops the test here, since the loop would check too little on a short list.
    ASSERT_GE(list.Items().Count(), 7);
    bool banner = false;
    // Starts at 1 because item 0 holds the digits, which are no PNG.
    for (int i = 1; i < list.Items().Count(); ++i) {
        QImage picture;
        EXPECT_TRUE(picture.loadFromData(list.Stream(i).readAll(), "PNG")) << list.Items()[i].Name.toStdString();
        banner |= list.Items()[i].Name == "banner_mid.png" && picture.size() == QSize(423, 57);
    }
    EXPECT_TRUE(banner);
}

}  // namespace
}  // namespace tidewell

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed; offscreen needs
    // no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Registers the pictures that the StreamList test loads from ":/tidewell/pictures".
    tidewell::InitPictureResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
