#include "tray/HeaderBitmaps.h"

#include <QPainter>
#include <QPolygon>
#include <QVector>

namespace {

// The 16 colours of the classic palette.
const QVector<QRgb>& Palette16() {
    static const QVector<QRgb> colours = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    return colours;
}

const QColor kBlack(0, 0, 0), kMaroon(128, 0, 0), kNavy(0, 0, 128), kGrey(128, 128, 128),
    kSilver(192, 192, 192), kRed(255, 0, 0), kYellow(255, 255, 0), kBlue(0, 0, 255),
    kWhite(255, 255, 255), kTeal(0, 128, 128);

// A warning triangle with its exclamation mark, its left corner at x.
void Triangle(QPainter& p, int x) {
    p.setPen(kBlack);
    p.setBrush(kYellow);
    p.drawPolygon(QPolygon({QPoint(x + 18, 3), QPoint(x + 36, 36), QPoint(x, 36)}));
    p.fillRect(x + 16, 13, 4, 14, kBlack);
    p.fillRect(x + 16, 30, 4, 3, kBlack);
}

// Thin bars across the banner that tie the pictures together.
void Bars(QPainter& p, int from, int to, const QColor& colour) {
    p.fillRect(from, 12, to - from, 3, colour);
    p.fillRect(from, 25, to - from, 3, colour);
}

void ScheduleWarning(QPainter& p) {
    Triangle(p, 6);
    Bars(p, 48, 110, kNavy);
    // A clock at the right, its hands at a quarter to ten.
    p.setPen(QPen(kNavy, 3));
    p.setBrush(kWhite);
    p.drawEllipse(QPoint(134, 20), 16, 16);
    p.setPen(QPen(kBlack, 2));
    p.drawLine(134, 20, 134, 8);
    p.drawLine(134, 20, 124, 20);
    p.fillRect(133, 19, 3, 3, kRed);
}

void ExitWarning(QPainter& p) {
    Triangle(p, 6);
    Bars(p, 48, 106, kMaroon);
    // A stop sign with its white bar (white stays white: the bar shows the
    // dialog through it, as the sign's lettering would).
    p.setPen(kMaroon);
    p.setBrush(kRed);
    p.drawPolygon(QPolygon({QPoint(124, 2), QPoint(140, 2), QPoint(152, 14), QPoint(152, 26),
                            QPoint(140, 38), QPoint(124, 38), QPoint(112, 26), QPoint(112, 14)}));
    p.fillRect(118, 17, 28, 6, kWhite);
}

void EditorWarning(QPainter& p) {
    Triangle(p, 6);
    Bars(p, 48, 104, kTeal);
    // A week's calendar page with one day crossed out.
    p.setPen(kBlack);
    p.setBrush(kSilver);
    p.drawRect(110, 4, 44, 32);
    p.fillRect(111, 5, 43, 7, kBlue);
    for (int col = 0; col < 7; ++col)
        p.fillRect(113 + col * 6, 16, 4, 4, kGrey);
    for (int col = 0; col < 7; ++col)
        p.fillRect(113 + col * 6, 25, 4, 4, kGrey);
    p.setPen(QPen(kRed, 2));
    p.drawLine(136, 23, 144, 31);
    p.drawLine(144, 23, 136, 31);
}

void EditorSpare(QPainter& p) {
    // An information sign between two bars.
    Bars(p, 4, 60, kNavy);
    Bars(p, 100, 156, kNavy);
    p.setPen(kNavy);
    p.setBrush(kBlue);
    p.drawEllipse(QPoint(80, 20), 17, 17);
    p.fillRect(78, 9, 5, 4, kWhite);
    p.fillRect(78, 16, 5, 15, kWhite);
}

} // namespace

QImage HeaderBitmap(int bitmapId) {
    void (*draw)(QPainter&) = nullptr;
    switch (bitmapId) {
    case 132: draw = EditorSpare; break;
    case 133: draw = EditorWarning; break;
    case 145: draw = ScheduleWarning; break;
    case 149: draw = ExitWarning; break;
    default: return QImage();
    }
    QImage canvas(160, 40, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing, false);
        draw(p);
    }
    // Only palette colours were drawn, so the conversion is exact.
    return canvas.convertToFormat(QImage::Format_Indexed8, Palette16(), Qt::ThresholdDither);
}
