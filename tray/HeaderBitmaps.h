#pragma once
// The suite's header bitmaps, drawn here rather than stored: 160 x 40
// pixels in the 16 standard colours on a white ground.

#include <QImage>

// The bitmap of that resource id (132, 133, 145, 149); a null image for any
// other.
QImage HeaderBitmap(int bitmapId);
