#ifndef NORV_TESTS_TESTSTACK_H
#define NORV_TESTS_TESTSTACK_H

#include "data/slicedata.h"
#include "view/renderer.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// Slices made in memory, one at a time, in each kind of cells the program
// keeps, with their ranges and tile bounds as a load leaves them; set()
// is the stack as the renderer draws it.
class SliceStack
{
public:
    using CellOf = std::function<double(int x, int y)>;

    // An 8-bit grey picture of the given levels (0..255).
    void addGrey(int w, int h, const CellOf &level) { addPicture(w, h, QImage::Format_Grayscale8, {}, level); }
    // A colour picture: blue the level, red and green of its own.
    void addColour(int w, int h, const CellOf &level, const std::function<QRgb(int x, int y, int blue)> &pixel)
    {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, pixel(x, y, int(level(x, y))));
        addImage(img);
    }
    // An indexed picture: the given indices into table.
    void addIndexed(int w, int h, const QList<QRgb> &table, const CellOf &index)
    {
        addPicture(w, h, QImage::Format_Indexed8, table, index);
    }
    // 16-bit codes under map.
    void addCodes(int w, int h, CodeMap map, const CellOf &code)
    {
        auto s = grid(w, h);
        s->codes.create(w, h);
        s->codeMap = map;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                s->codes[y][x] = uint16_t(code(x, y));
        finish(std::move(s));
    }
    // Values as a text slice keeps them (doubles), or as floats.
    void addValues(int w, int h, const CellOf &value) { addGrid(w, h, false, value); }
    void addFloats(int w, int h, const CellOf &value) { addGrid(w, h, true, value); }

    // The stack with the window [lo, hi] and the panel's first colours.
    RenderSet set(double lo, double hi) const
    {
        RenderSet r;
        r.sw = slices.front()->width;
        r.sh = slices.front()->height;
        for (const auto &s : slices)
            r.slices.append(s.get());
        r.look.lo = lo;
        r.look.hi = hi;
        r.look.vColor = QColor(0, 127, 127);
        r.look.sColor = QColor(127, 0, 0);
        return r;
    }
    // The lowest and highest values of all slices.
    double lowest() const
    {
        double v = 1e300;
        for (const auto &s : slices)
            v = std::min(v, s->vmin);
        return v;
    }
    double highest() const
    {
        double v = -1e300;
        for (const auto &s : slices)
            v = std::max(v, s->vmax);
        return v;
    }

private:
    std::unique_ptr<SliceData> grid(int w, int h)
    {
        auto s = std::make_unique<SliceData>();
        s->width = w;
        s->height = h;
        return s;
    }
    void addPicture(int w, int h, QImage::Format format, const QList<QRgb> &table, const CellOf &cell)
    {
        QImage img(w, h, format);
        if (!table.isEmpty())
            img.setColorTable(table);
        // Grey pictures take the level itself (setPixel would take it as
        // a colour, and store its grey); indexed ones the index.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (format == QImage::Format_Grayscale8)
                    img.scanLine(y)[x] = uchar(cell(x, y));
                else
                    img.setPixel(x, y, uint(cell(x, y)));
            }
        addImage(img);
    }
    void addImage(const QImage &img)
    {
        auto s = std::make_unique<SliceData>();
        s->image = img;
        s->scanImage();
        s->boundTiles();
        slices.push_back(std::move(s));
    }
    void addGrid(int w, int h, bool floats, const CellOf &value)
    {
        auto s = grid(w, h);
        if (floats)
            s->floats.create(w, h);
        else
            s->values.create(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (floats)
                    s->floats[y][x] = float(value(x, y));
                else
                    s->values[y][x] = value(x, y);
            }
        finish(std::move(s));
    }
    // The range of the counted cells (not those that are not finite), and
    // the tile bounds.
    void finish(std::unique_ptr<SliceData> s)
    {
        s->vmin = 1e300;
        s->vmax = -1e300;
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x) {
                const double v = s->value(x, y);
                if (!std::isfinite(v))
                    continue;
                s->vmin = std::min(s->vmin, v);
                s->vmax = std::max(s->vmax, v);
            }
        s->boundTiles();
        slices.push_back(std::move(s));
    }

    std::vector<std::unique_ptr<SliceData>> slices;
};

#endif
