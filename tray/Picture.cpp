/*
 * Draws a header bitmap, fetched by id from the header bitmap table, with its white pixels made
 * transparent so that the dialog's background shows through.
 */
#include "tray/Picture.h"

#include "tray/HeaderBitmaps.h"

#include <QPainter>

QImage CPicture::LoadBitmap(int bitmapId) { return HeaderBitmap(bitmapId); }

bool CPicture::DrawBitmap(QPainter& dc, int bitmapId, int x, int y) {
    const QImage bitmap = LoadBitmap(bitmapId);
    if (bitmap.isNull())
        return false;
    // White is the mask colour: those pixels leave the background as it was.
    QImage masked = bitmap.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < masked.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(masked.scanLine(row));
        for (int col = 0; col < masked.width(); ++col)
            if ((line[col] & 0xFFFFFFu) == 0xFFFFFFu)
                line[col] = 0;
    }
    dc.drawImage(x, y, masked);
    return true;
}
