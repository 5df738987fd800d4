/*
 * Draws a scale bar in a finished picture's lower left corner and a colour bar in its lower right.
 * Both are labelled from a built-in 5 x 7 pixel font drawn as filled squares, so the text does not
 * depend on the system's fonts. scaleBarFor picks a round length that can be drawn; the paint
 * functions size the font, margin and thickness from the picture's size. Each paint lays a white
 * ground under its bar and text before drawing them.
 */
#include "view/scalebar.h"

#include "view/drawingrule.h"

#include <QPainter>

#include <algorithm>

#include <array>
#include <cmath>

namespace {

// Glyphs of five columns by seven rows, a bit a pixel, top row first, the
// leftmost column the highest bit of each row.
struct Glyph
{
    // The character this glyph draws.
    char c;
    // Seven rows of five bits each, as the comment above describes.
    std::array<uchar, 7> rows;
};

constexpr Glyph Font[] = {
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}}, {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}}, {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}}, {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}}, {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}}, {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'m', {0x00, 0x00, 0x1a, 0x15, 0x15, 0x11, 0x11}}, {'c', {0x00, 0x00, 0x0e, 0x10, 0x10, 0x11, 0x0e}},
    {'e', {0x00, 0x00, 0x0e, 0x11, 0x1f, 0x10, 0x0e}}, {'l', {0x0c, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'s', {0x00, 0x00, 0x0f, 0x10, 0x0e, 0x01, 0x1e}}, {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00}},
};

// Linear search over the small table; null for a character it lacks.
const Glyph *glyphOf(QChar c)
{
    for (const Glyph &g : Font)
        if (QChar(QLatin1Char(g.c)) == c)
            return &g;
    return nullptr;
}

// The text's pixels at (x, y), each font pixel k x k.
void drawText(QPainter &p, const QString &text, int x, int y, int k)
{
    // A character missing from the font draws nothing but still takes its place, so the spacing
    // stays even.
    for (const QChar c : text) {
        if (const Glyph *g = glyphOf(c))
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[size_t(row)] & (0x10 >> col))
                        p.fillRect(x + col * k, y + row * k, k, k, Qt::black);
        // Six font pixels per character: five columns and one blank column.
        x += 6 * k;
    }
}

} // namespace

QString ScaleBar::label() const
{
    // Decimals enough for the first significant digit: 0.05 gives ceil(1.301) = 2, so "0.05". The
    // 1e-9 keeps 0.1, whose -log10 can land just above 1, at one decimal.
    const int decimals = length >= 1 ? 0 : int(std::ceil(-std::log10(length) - 1e-9));
    return QString::number(length, 'f', decimals)
           + (millimetres ? QStringLiteral(" mm") : length == 1 ? QStringLiteral(" cell") : QStringLiteral(" cells"));
}

ScaleBar scaleBarFor(int pictureWidth, double scale, double perUnit, bool millimetres)
{
    ScaleBar bar;
    bar.millimetres = millimetres;
    // perPixel is the bar's unit per picture pixel.
    const double perPixel = scale * perUnit;
    // These failures return the default bar of 0 pixels, which paintScaleBar does not draw.
    if (pictureWidth < 20 || !(perPixel > 0) || !std::isfinite(perPixel))
        return bar;
    const double target = pictureWidth / 5.0 * perPixel;
    const double decade = std::pow(10.0, std::floor(std::log10(target)));
    // The round length nearest the target by ratio.
    double best = decade;
    // Worked example: width 500 and perPixel 0.3 give target 30 and decade 10. 20 beats 10 (|ln
    // 2/3| = 0.41 < 1.10), and 50 (0.51) and 100 do not beat it, so the bar is 20 units over
    // round(66.7) = 67 pixels.
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (std::abs(std::log(m * decade / target)) < std::abs(std::log(best / target)))
            best = m * decade;
    const double pixels = std::round(best / perPixel);
    // The bar must be at least one pixel long and no wider than the picture.
    if (!std::isfinite(best) || !(pixels >= 1 && pixels <= pictureWidth))
        return bar;
    bar.length = best;
    bar.pixels = int(pixels);
    return bar;
}

void paintScaleBar(QImage &picture, const ScaleBar &bar)
{
    if (bar.pixels < 1 || picture.isNull())
        return;
    const int w = picture.width(), h = picture.height();
    // One font pixel per 256 pixels of the shorter side: 1024 x 768 gives k = 3.
    const int k = std::max(1, std::min(w, h) / 256); // font pixel
    const int margin = std::max(4, w / 40);
    const int thick = std::max(2, h / 128);
    const int x0 = margin, y0 = h - margin - thick;
    QPainter p(&picture);
    const QString text = bar.label();
    // The trailing blank column of the last character is not counted.
    const int textWidth = int(text.size()) * 6 * k - k;
    // The text sits 3k past the bar's end, its bottom level with the bar's bottom: ty + 7k = y0 +
    // thick.
    int tx = x0 + bar.pixels + 3 * k, ty = y0 + thick - 7 * k;
    if (tx + textWidth > w - 2) {
        // No room beside it: above the bar.
        tx = x0;
        // Nine font pixels up: seven rows of text and a gap of two.
        ty = y0 - 9 * k;
    }
    // A white ground, so the bar shows over any volume.
    p.fillRect(x0 - k, y0 - k, bar.pixels + 2 * k, thick + 2 * k, Qt::white);
    // The ground is 9k tall, one font pixel above and below the seven rows.
    p.fillRect(tx - k, ty - k, textWidth + 2 * k, 9 * k, Qt::white);
    p.fillRect(x0, y0, bar.pixels, thick, Qt::black);
    drawText(p, text, tx, ty, k);
}

QString ColourBar::label(double v)
{
    return QString::number(v, 'g', 5);
}

void paintColourBar(QImage &picture, const ColourBar &bar)
{
    const int w = picture.width(), h = picture.height();
    // A null picture has width 0, so w < 40 covers it too.
    if (picture.isNull() || w < 40 || h < 24)
        return;
    const int k = std::max(1, std::min(w, h) / 256); // font pixel
    const int margin = std::max(4, w / 40);
    // For 1024 x 768 with k = 3 this is min(768, 256) = 256 columns.
    const int length = std::min(256 * k, w / 4);
    const int thick = std::max(6, h / 40);
    const int x0 = w - margin - length, y0 = h - margin - thick;
    QPainter p(&picture);
    const QString low = ColourBar::label(bar.lo), high = ColourBar::label(bar.hi);
    const int lowWidth = int(low.size()) * 6 * k - k, highWidth = int(high.size()) * 6 * k - k;
    const int ty = y0 - 9 * k;
    // A white ground, so the bar and its ends show over any volume.
    p.fillRect(x0 - k, y0 - k, length + 2 * k, thick + 2 * k, Qt::white);
    p.fillRect(x0 - k, ty - k, lowWidth + 2 * k, 9 * k, Qt::white);
    p.fillRect(x0 + length - highWidth - k, ty - k, highWidth + 2 * k, 9 * k, Qt::white);
    // The columns run evenly over the levels from the window's bottom (the
    // first entry, left) to its top (the last, right).
    for (int c = 0; c < length; ++c) {
        // Levels run from 0 at the left to 255 at the right; at 256 columns each column is one
        // level, and a single column shows 255.
        const double level = length > 1 ? c * 255.0 / (length - 1) : 255.0;
        p.fillRect(x0 + c, y0, 1, thick, QColor(bar.map.colourAt(level, bar.tint)));
    }
    drawText(p, low, x0, ty, k);
    // The high end's label is right-aligned to the bar's end, the low end's to its start.
    drawText(p, high, x0 + length - highWidth, ty, k);
}
