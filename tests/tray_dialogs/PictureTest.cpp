// Header bitmaps and their drawing: our own pictures, 16 colours, white
// drawn transparent, centred for any width.

#include "tray/Picture.h"

#include "QtApp.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSet>

namespace {

// A colour no header bitmap is expected to contain, so a canvas pixel equal to it shows that
// nothing was painted there, or that a white bitmap pixel let the ground show through.
const QRgb kGround = qRgb(10, 200, 30);

// Each listed id must load as 160×40 with at most 16 but more than 2 distinct colours and a white
// top-left pixel, and the id 146, which falls among them, must load nothing.
TEST(PictureTest, EveryHeaderBitmapIs160By40In16ColoursOnWhite) {
    for (int id : {132, 133, 145, 149}) {
        SCOPED_TRACE(id);
        const QImage bitmap = CPicture::LoadBitmap(id);
        ASSERT_FALSE(bitmap.isNull());
        EXPECT_EQ(bitmap.size(), QSize(160, 40));
        QSet<QRgb> colours;
        for (int y = 0; y < bitmap.height(); ++y)
            for (int x = 0; x < bitmap.width(); ++x)
                colours.insert(bitmap.pixel(x, y));
        EXPECT_LE(colours.size(), 16);
        EXPECT_GT(colours.size(), 2); // a picture, not a blank
        EXPECT_EQ(bitmap.pixel(0, 0), qRgb(255, 255, 255));
    }
    EXPECT_TRUE(CPicture::LoadBitmap(146).isNull());
}

TEST(PictureTest, WhiteShowsTheGroundAndTheRestIsDrawn) {
    const QImage bitmap = CPicture::LoadBitmap(CPicture::kScheduleWarningBitmap);
    // RGB32 keeps every pixel opaque, so pixel() values compare directly with qRgb() values.
    QImage canvas(200, 60, QImage::Format_RGB32);
    canvas.fill(kGround);
    {
        // The painter lives in its own block so that it is destroyed before the canvas is read.
        QPainter dc(&canvas);
        CPicture picture;
        EXPECT_TRUE(picture.DrawBitmap(dc, CPicture::kScheduleWarningBitmap, 20, 10));
        // An id with no bitmap returns false, and the check of pixel (10, 5) below shows that it
        // painted nothing at the origin either.
        EXPECT_FALSE(picture.DrawBitmap(dc, 7, 0, 0));
    }
    int white = 0, drawn = 0;
    // Every one of the 160×40 source pixels is checked at its place offset by (20, 10): a white
    // one must show the ground and any other must be copied exactly.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 160; ++x) {
            const QRgb source = bitmap.pixel(x, y);
            const QRgb shown = canvas.pixel(x + 20, y + 10);
            if (source == qRgb(255, 255, 255)) {
                // ASSERT stops at the first wrong pixel and reports its coordinates, rather than
                // reporting every one of up to 6,400.
                ASSERT_EQ(shown, kGround) << x << "," << y;
                ++white;
            } else {
                ASSERT_EQ(shown, source) << x << "," << y;
                ++drawn;
            }
        }
    EXPECT_GT(white, 0);
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(canvas.pixel(10, 5), kGround); // nothing outside the bitmap
}

TEST(PictureTest, HeaderIsCentredForAnyWidthAndCutAtTheLeftWhenNarrow) {
    struct Case { int width, x; };
    // The cases fit (width − 160) / 2 in integer division: 280 gives 60, 279 gives 119 / 2 = 59,
    // 100 gives −30 and 0 gives −80.
    for (const Case c : {Case{279, 59}, Case{280, 60}, Case{160, 0}, Case{100, -30}, Case{0, -80}})
        EXPECT_EQ(CPicture::HeaderX(c.width), c.x) << c.width;

    const QImage bitmap = CPicture::LoadBitmap(CPicture::kExitWarningBitmap);
    QImage canvas(100, 40, QImage::Format_RGB32);
    canvas.fill(kGround);
    {
        QPainter dc(&canvas);
        // With a width of 100 the header starts at x = −30, so the leftmost 30 bitmap columns fall
        // off the canvas.
        CPicture().DrawBitmap(dc, CPicture::kExitWarningBitmap, CPicture::HeaderX(100), 0);
    }
    // Column 0 of the canvas shows column 30 of the bitmap.
    for (int y = 0; y < 40; ++y) {
        const QRgb source = bitmap.pixel(30, y);
        EXPECT_EQ(canvas.pixel(0, y), source == qRgb(255, 255, 255) ? kGround : source);
    }
}

} // namespace
