#include "tray/TrayIcons.h"

#include <QPainter>
#include <QPixmap>

namespace {

constexpr int kRest = 165;
constexpr int kFirstFrame = 171;
constexpr int kFrames = 7;

// A results folder: a blue tile with a white sheet. While the client runs
// an orange arc turns around the tile, one seventh of a turn a frame.
QPixmap Draw(int size, int frame) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x5f, 0xa8));
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.18, s * 0.18);
    // The sheet with three lines of text.
    p.setBrush(Qt::white);
    p.drawRect(QRectF(s * 0.30, s * 0.22, s * 0.40, s * 0.56));
    p.setPen(QPen(QColor(0x1f, 0x5f, 0xa8), qMax(1.0, s / 16)));
    for (int line = 0; line < 3; ++line) {
        const qreal y = s * (0.36 + 0.13 * line);
        p.drawLine(QPointF(s * 0.37, y), QPointF(s * 0.63, y));
    }
    if (frame >= 0) {
        p.setPen(QPen(QColor(0xf5, 0x8a, 0x1f), qMax(2.0, s / 8), Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF ring(s * 0.12, s * 0.12, s * 0.76, s * 0.76);
        const int start = 90 * 16 - frame * (360 * 16 / kFrames);
        p.drawArc(ring, start, -120 * 16);
    }
    return pixmap;
}

} // namespace

namespace TrayIcons {

bool Has(int id) {
    return id == kRest || (id >= kFirstFrame && id < kFirstFrame + kFrames);
}

QIcon Load(int id) {
    if (!Has(id))
        return QIcon();
    const int frame = id == kRest ? -1 : id - kFirstFrame;
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48})
        icon.addPixmap(Draw(size, frame));
    return icon;
}

} // namespace TrayIcons
