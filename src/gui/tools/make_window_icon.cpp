// Draws the window icon "batch_processor.png": a stack of three picture frames, the front one
// showing a hot spot in the IRON palette. Usage: make_window_icon <output.png>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_window_icon <output.png>\n", stderr);
        return 2;
    }
    constexpr int kSize = 256;
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Two frames behind the front one: the "batch".
    const QColor back_frames[] = {QColor(0x45, 0x47, 0x5a), QColor(0x58, 0x5b, 0x70)};
    for (int i = 0; i < 2; ++i) {
        const qreal offset = 36 - 18 * i;
        p.setPen(Qt::NoPen);
        p.setBrush(back_frames[i]);
        p.drawRoundedRect(QRectF(offset, 8 + 18 * (1 - i), 196, 196), 26, 26);
    }

    // The front frame: a thermal picture with a hot spot, IRON colours from cold to hot.
    const QRectF front(8, 52, 196, 196);
    QPainterPath clip;
    clip.addRoundedRect(front, 26, 26);
    p.setClipPath(clip);
    QRadialGradient heat(QPointF(118, 140), 150, QPointF(124, 132));
    heat.setColorAt(0.00, QColor(255, 255, 235));
    heat.setColorAt(0.12, QColor(255, 240, 60));
    heat.setColorAt(0.30, QColor(255, 130, 0));
    heat.setColorAt(0.55, QColor(170, 0, 70));
    heat.setColorAt(0.80, QColor(50, 0, 90));
    heat.setColorAt(1.00, QColor(10, 0, 25));
    p.fillRect(front, heat);
    p.setClipping(false);
    p.setPen(QPen(QColor(0x11, 0x11, 0x1b), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(front, 26, 26);

    // A crosshair on the hot spot, as a camera marks its maximum.
    p.setPen(QPen(QColor(0xcd, 0xd6, 0xf4), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(124, 104), QPointF(124, 118));
    p.drawLine(QPointF(124, 146), QPointF(124, 160));
    p.drawLine(QPointF(96, 132), QPointF(110, 132));
    p.drawLine(QPointF(138, 132), QPointF(152, 132));
    p.end();

    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "make_window_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
