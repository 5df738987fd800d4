// Writes Norv's icon at 256 x 256 pixels, the same shapes as
// resources/norv.svg: build/tests/norv-iconpng resources/norv-256.png

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: norv-iconpng OUT.png\n");
        return 2;
    }
    // The canvas starts transparent, so only the area outside the rounded square stays clear.
    QImage icon(256, 256, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1d, 0x2b, 0x3a));
    // The backing square leaves a 16-pixel margin on each side and has corners of radius 40.
    p.drawRoundedRect(QRectF(16, 16, 224, 224), 40, 40);
    QPen edge(QColor(0x8f, 0xd3, 0xff), 4);
    edge.setJoinStyle(Qt::RoundJoin);
    p.setPen(edge);
    p.setBrush(QColor(255, 255, 255, 41));
    // Three parallelograms 38 pixels apart, each slanting 60 right and 40 up. The lowest is drawn
    // first, so each higher one overlaps the one below.
    for (const double y : {188.0, 150.0, 112.0})
        p.drawPolygon(QPolygonF{{40, y}, {156, y}, {216, y - 40}, {100, y - 40}});
    p.setPen(Qt::NoPen);
    // Three ellipses, each smaller, higher and lighter than the last, drawn over one another.
    p.setBrush(QColor(0x2f, 0xc4, 0xb2, 217));
    p.drawEllipse(QPointF(128, 124), 44, 56);
    p.setBrush(QColor(0x9f, 0xf0, 0xe2));
    p.drawEllipse(QPointF(128, 118), 30, 38);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(128, 112), 14, 18);
    p.end();
    // Exits with 1 if the image cannot be saved.
    return icon.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
