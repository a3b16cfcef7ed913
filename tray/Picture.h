#pragma once
// Draws the suite's header bitmaps into a dialog: the 160 x 40 banners at
// the top of the tray program's and the editor's warning dialogs. White in a
// bitmap is drawn transparent, so the banner sits on the dialog's own
// background whatever its colour.

#include <QImage>

class QPainter;

class CPicture {
public:
    // The header bitmaps, by resource id. The tray program's warnings use
    // 145 (schedule) and 149 (exit, key generation); the editor's schedule
    // warnings use 133; 132 is carried for the editor but shown by nothing.
    static constexpr int kEditorSpareBitmap = 132;
    static constexpr int kEditorWarningBitmap = 133;
    static constexpr int kScheduleWarningBitmap = 145;
    static constexpr int kExitWarningBitmap = 149;
    static constexpr int kBitmapWidth = 160;
    static constexpr int kBitmapHeight = 40;

    // Draws bitmap `bitmapId` with its white pixels transparent, its top
    // left corner at x, y (a negative x cuts the left edge). False for an
    // unknown id.
    bool DrawBitmap(QPainter& dc, int bitmapId, int x, int y);

    // The left edge that centres a header bitmap in a client area of that
    // width.
    static int HeaderX(int clientWidth) { return clientWidth / 2 - kBitmapWidth / 2; }

    // Bitmap `bitmapId` as stored: 16 colours, white background. A null
    // image for an unknown id.
    static QImage LoadBitmap(int bitmapId);
};
