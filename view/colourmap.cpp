/*
 * Builds colour maps of 256 entries: the built-in ones from fixed tables, or maps read from ImageJ
 * .lut data in raw, NIH Image or text layout. parse picks the layout and fills a Table, and
 * widened stretches shorter colour lists to 256 entries. A map holds its table through a shared
 * pointer, so built-in maps made once are shared by every copy. colourAt looks up a level in the
 * table or, for Tint, blends toward the tint colour.
 */
#include "view/colourmap.h"

#include "view/colourmaptables.h"
#include "view/drawingrule.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// ImageJ's Fire and Ice: 32 colours each, widened to 256.
constexpr unsigned char FireR[32] = {0,   0,   1,   25,  49,  73,  98,  122, 146, 162, 173, 184, 195, 207, 217, 229,
                                     240, 252, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
constexpr unsigned char FireG[32] = {0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   14,  35,  57,
                                     79,  101, 117, 133, 147, 161, 175, 190, 205, 219, 234, 248, 255, 255, 255, 255};
constexpr unsigned char FireB[32] = {0, 61, 96, 130, 165, 192, 220, 227, 210, 181, 151, 122, 93, 64,  35,  5,
                                     0, 0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   35,  98, 160, 223, 255};
constexpr unsigned char IceR[32] = {0,   0,   0,   0,   0,   0,   19,  29,  50,  48,  79,  112, 134, 158, 186, 201,
                                    217, 229, 242, 250, 250, 250, 250, 251, 250, 250, 250, 250, 251, 251, 243, 230};
constexpr unsigned char IceG[32] = {156, 165, 176, 184, 190, 196, 193, 184, 171, 162, 146, 125, 107, 93, 81, 87,
                                    92,  97,  95,  93,  93,  90,  85,  69,  64,  54,  47,  35,  19,  0,  4,  0};
constexpr unsigned char IceB[32] = {140, 147, 158, 166, 170, 176, 209, 220, 234, 225, 236, 246, 250, 251, 250, 250,
                                    245, 230, 230, 222, 202, 180, 163, 142, 123, 114, 106, 94,  84,  64,  26,  27};

// The biggest .lut read: a text table of 256 rows with room for spaces.
constexpr qint64 MostLutBytes = 1 << 20;

using Table = ColourMap::Table;

std::shared_ptr<const Table> tableOf(const unsigned char *rgb)
{
    auto t = std::make_shared<Table>();
    for (int k = 0; k < 256; ++k)
        (*t)[size_t(k)] = qRgb(rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]);
    return t;
}

// Entry k is grey at level k, or at level 255 - k when inverted.
std::shared_ptr<const Table> rampOf(bool inverted)
{
    auto t = std::make_shared<Table>();
    for (int k = 0; k < 256; ++k) {
        const int v = inverted ? 255 - k : k;
        (*t)[size_t(k)] = qRgb(v, v, v);
    }
    return t;
}

// Lower-cases the name and removes whitespace, underscores and hyphens, so "Inverted-Grey" and
// "inverted grey" both give "invertedgrey".
QString keyOf(const QString &name)
{
    QString k = name.toLower();
    k.remove(QRegularExpression(QStringLiteral("[\\s_-]")));
    return k;
}

// The text layout: rows of three numbers (red, green, blue) or four (an
// index first), separated by spaces, tabs or commas, perhaps under a header.
bool textTable(const QByteArray &bytes, Table &out, QString *why)
{
    std::vector<std::array<int, 3>> rows;
    // columns is 0 before any row, -1 after a header, and 3 or 4 once a numeric row has been read.
    int columns = 0;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromLatin1(lines[i]).trimmed();
        if (line.isEmpty())
            continue;
        // Runs of whitespace, commas or semicolons separate fields, so "10, 20;30" gives three
        // numbers.
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
        std::vector<double> numbers;
        bool numeric = true;
        for (const QString &f : fields) {
            bool ok = false;
            const double v = f.toDouble(&ok);
            // Not a number ("nan") or infinite is a number out of range.
            numeric = numeric && ok;
            numbers.push_back(v);
        }
        // Because columns becomes -1 after a header, a second non-numeric line fails here just as
        // one after the colour rows does.
        if (!numeric) {
            // A header: only as the first row.
            if (!rows.empty() || columns != 0) {
                *why = ColourMap::tr("row %1 is not numbers").arg(i + 1);
                return false;
            }
            columns = -1;
            continue;
        }
        const int n = int(numbers.size());
        if (n != 3 && n != 4) {
            *why = ColourMap::tr("row %1 has %2 columns, not 3 or 4").arg(i + 1).arg(n);
            return false;
        }
        // Every row must have the column count of the first row. The -1 left by a header is never
        // compared, because rows is still empty then.
        if (!rows.empty() && n != columns) {
            *why = ColourMap::tr("row %1 has %2 columns, the rows before it %3").arg(i + 1).arg(n).arg(columns);
            return false;
        }
        columns = n;
        std::array<int, 3> rgb{};
        for (int c = 0; c < 3; ++c) {
            // n - 3 + c takes the last three numbers, so with four columns the leading index is
            // skipped.
            const double v = numbers[size_t(n - 3 + c)];
            // Fractions pass this test and are truncated (12.7 gives 12). A NaN fails, because
            // both comparisons are false for it.
            if (!(v >= 0 && v < 256)) {
                *why = ColourMap::tr("row %1 has a value outside 0 to 255").arg(i + 1);
                return false;
            }
            rgb[size_t(c)] = int(v);
        }
        rows.push_back(rgb);
        // Stops reading at the 257th row instead of scanning the rest of a long file.
        if (rows.size() > 256) {
            *why = ColourMap::tr("more than 256 rows");
            return false;
        }
    }
    if (rows.size() != 256) {
        *why = ColourMap::tr("%1 rows of colours, not 256").arg(rows.size());
        return false;
    }
    for (int k = 0; k < 256; ++k)
        out[size_t(k)] = qRgb(rows[size_t(k)][0], rows[size_t(k)][1], rows[size_t(k)][2]);
    return true;
}

// NIH Image's layout: "ICOL", version, nColors, start, end (big-endian
// 16-bit each), 20 bytes of filler, then nColors reds, greens and blues.
bool nihTable(const QByteArray &bytes, Table &out, QString *why)
{
    const auto u16 = [&bytes](int at) { return (uchar(bytes[at]) << 8) | uchar(bytes[at + 1]); };
    // The header is 32 bytes: 4 for the tag, four 16-bit values and 20 of filler. The colour count
    // sits at offset 6.
    if (bytes.size() < 32) {
        *why = ColourMap::tr("the header is cut short");
        return false;
    }
    const int n = u16(6);
    if (n < 1 || n > 256) {
        *why = ColourMap::tr("it says it holds %1 colours").arg(n);
        return false;
    }
    // The n reds, n greens and n blues follow the header as three blocks of n bytes each.
    if (bytes.size() < 32 + 3 * n) {
        *why = ColourMap::tr("its %1 colours are cut short").arg(n);
        return false;
    }
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.constData()) + 32;
    out = ColourMap::widened(at, at + n, at + 2 * n, n);
    return true;
}

} // namespace

QStringList ColourMap::builtInNames()
{
    return {QStringLiteral("Tint"),    QStringLiteral("Grey"),    QStringLiteral("Inverted Grey"),
            QStringLiteral("Fire"),    QStringLiteral("Ice"),     QStringLiteral("Viridis"),
            QStringLiteral("Magma"),   QStringLiteral("Inferno"), QStringLiteral("Plasma"),
            QStringLiteral("Cividis")};
}

// The static array is built on the first call only, and its order must match builtInNames(). Index
// 0 stays null because Tint has no table.
ColourMap ColourMap::builtIn(const QString &name, bool *ok)
{
    // Made once each; a map shares its table.
    static const std::shared_ptr<const Table> tables[] = {
        nullptr,
        rampOf(false),
        rampOf(true),
        std::make_shared<Table>(widened(FireR, FireG, FireB, 32)),
        std::make_shared<Table>(widened(IceR, IceG, IceB, 32)),
        tableOf(colourtables::Viridis),
        tableOf(colourtables::Magma),
        tableOf(colourtables::Inferno),
        tableOf(colourtables::Plasma),
        tableOf(colourtables::Cividis),
    };
    const QStringList names = builtInNames();
    const QString key = keyOf(name);
    // Besides the canonical keys, "gray" and "grayscale" find Grey and "invertedgray" finds
    // Inverted Grey. The map always takes the canonical name.
    for (qsizetype i = 0; i < names.size(); ++i)
        if (keyOf(names[i]) == key || (key == QLatin1String("grayscale") && i == 1)
            || (i == 1 && key == QLatin1String("gray")) || (i == 2 && key == QLatin1String("invertedgray"))) {
            if (ok)
                *ok = true;
            return i == 0 ? ColourMap() : ColourMap(names[i], tables[i]);
        }
    if (ok)
        *ok = false;
    return ColourMap();
}

// Entry i lies at i * n / 256 in the source and blends the two neighbouring colours, truncating
// the result. Example: n = 32, i = 100 gives position 12.5, so half of colour 12 and half of
// colour 13. With n = 256 the fraction is always 0, so the colours are copied exactly. i2 is
// clamped so the last entries never read past colour n - 1.
ColourMap::Table ColourMap::widened(const unsigned char *reds, const unsigned char *greens, const unsigned char *blues,
                                    int n)
{
    Table t{};
    const double scale = n / 256.0;
    for (int i = 0; i < 256; ++i) {
        const int i1 = int(i * scale);
        const int i2 = std::min(i1 + 1, n - 1);
        const double fraction = i * scale - i1;
        const auto at = [&](const unsigned char *c) { return int((1.0 - fraction) * c[i1] + fraction * c[i2]); };
        t[size_t(i)] = qRgb(at(reds), at(greens), at(blues));
    }
    return t;
}

// error is written without a check, so it must not be null. The name is the file name without its
// last suffix.
ColourMap ColourMap::fromLutFile(const QString &path, QString *error)
{
    QFile file(path);
    const QString name = QFileInfo(path).completeBaseName();
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("Cannot read the colour table %1: %2").arg(path, file.errorString());
        return ColourMap();
    }
    if (file.size() > MostLutBytes) {
        *error = tr("%1 is not a colour table: it is larger than any (%2 bytes)").arg(path).arg(file.size());
        return ColourMap();
    }
    QString why;
    auto t = std::make_shared<Table>();
    // Reading one byte past the limit means a file that grows after the size check still fails
    // parse's size test.
    if (!parse(file.read(MostLutBytes + 1), *t, &why)) {
        *error = tr("%1 is not a colour table: %2").arg(path, why);
        return ColourMap();
    }
    // Only this path records the file, so file() is empty for maps made by fromLut.
    return ColourMap(name, std::move(t), path);
}

ColourMap ColourMap::fromLut(const QByteArray &bytes, const QString &name, QString *error)
{
    QString why;
    auto t = std::make_shared<Table>();
    if (!parse(bytes, *t, &why)) {
        *error = tr("%1 is not a colour table: %2").arg(name, why);
        return ColourMap();
    }
    return ColourMap(name, std::move(t));
}

// The checks run in order: the ICOL tag, then an exact size of 768 bytes, then the size limit,
// then the binary test. So any 768-byte input is read as raw colours, even text, and only what
// passes every check is parsed as text.
bool ColourMap::parse(const QByteArray &bytes, Table &t, QString *why)
{
    if (bytes.startsWith("ICOL"))
        return nihTable(bytes, t, why);
    if (bytes.size() == 768) {
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
        t = widened(b, b + 256, b + 512, 256);
        return true;
    }
    if (bytes.size() > MostLutBytes) {
        *why = tr("it is larger than any");
        return false;
    }
    // Any control byte other than tab, line feed, carriage return or form feed marks the data as
    // binary.
    const bool binary = std::any_of(bytes.begin(), bytes.end(), [](char c) {
        const uchar u = uchar(c);
        return u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f';
    });
    if (binary) {
        *why = tr("it is neither 768 bytes of colours, nor NIH Image's layout, nor text");
        return false;
    }
    return textTable(bytes, t, why);
}

// The level is truncated and capped at 255, so a level of 255.9 takes entry 255. Tint computes
// each channel with channelAt instead.
QRgb ColourMap::colourAt(double level, QRgb tint) const
{
    if (table)
        return (*table)[size_t(std::min(255, int(level)))];
    return qRgb(channelAt(qRed(tint), level), channelAt(qGreen(tint), level), channelAt(qBlue(tint), level));
}
