/*
 * Lets tests read a file's first slice and make small input files of their own. TestSlice holds
 * the SliceData that readFirstSlice returns and exposes it through pointer-like operators, usable
 * only after load returned true. The fixtures functions locate the shared data folder, list its
 * files and write text or greyscale image files, and NORV_REQUIRE_SHARED skips a test when a
 * shared entry is absent.
 */
#ifndef NORV_TESTS_SLICEFIXTURES_H
#define NORV_TESTS_SLICEFIXTURES_H

#include "data/slicereaders.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <functional>
#include <memory>

// A file's first slice, read as a load reads it: s->width and so on once
// s.load(path) is true.
class TestSlice
{
public:
    bool load(const QString &path, SliceLoadControl *control = nullptr)
    {
        // A failed load replaces any earlier slice with null, so -> and * must not be used until
        // load succeeds again.
        held = readFirstSlice(path, control);
        return held != nullptr;
    }
    SliceData *operator->() const { return held.get(); }
    SliceData &operator*() const { return *held; }

private:
    std::unique_ptr<SliceData> held;
};

// Small slice files made by the tests themselves.
namespace fixtures {

inline QString sharedData(const QString &relative)
{
    // relative is appended after a single slash with no check that it exists.
    return QStringLiteral(NORV_SHARED_DATA "/") + relative;
}

// The files of a folder of ../shared/data in name order, or an empty list.
inline QStringList sharedFiles(const QString &relative)
{
    const QDir dir(sharedData(relative));
    QStringList out;
    // Only files, sorted by name, so tests see a stable order; a missing folder yields an empty
    // list.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
        out.append(dir.filePath(name));
    return out;
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as failure, as does a failed open.
    return f.write(bytes) == bytes.size();
}

// A range-format file whose cells are given by value(x, y).
inline QByteArray rangeText(int w, int h, const std::function<double(int, int)> &value)
{
    // The header declares a grid from 0 to w-1 by 0 to h-1; e.g. w=3, h=2 writes Range_X1 = 2 and
    // Range_Y1 = 1, then one "x y value" line per cell, row by row, with 17 significant digits so
    // each double reads back unchanged.
    QByteArray out = "#VOXA-CTImg test\n";
    out += "# Range_X0 = 0\n# Range_Y0 = 0\n";
    out += "# Range_X1 = " + QByteArray::number(w - 1) + "\n# Range_Y1 = " + QByteArray::number(h - 1) + "\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out += QByteArray::number(x) + ' ' + QByteArray::number(y) + ' ' + QByteArray::number(value(x, y), 'g', 17)
                   + '\n';
    return out;
}

inline bool writeGrey(const QString &path, int w, int h, const std::function<int(int, int)> &level,
                      const char *format = "PNG")
{
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.scanLine(y)[x] = uchar(level(x, y));
    return img.save(path, format);
}

} // namespace fixtures

// Skips the test instead of failing it when the shared data is absent.
#define NORV_REQUIRE_SHARED(relative)                                                                          \
    do {                                                                                                       \
        if (!QFileInfo::exists(fixtures::sharedData(relative)))                                               \
            QSKIP(qPrintable(QStringLiteral("the CT stacks are not beside this clone: %1 is missing")         \
                                 .arg(fixtures::sharedData(relative))));                                      \
    } while (false)

#endif
