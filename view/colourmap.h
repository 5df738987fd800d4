#ifndef NORV_COLOURMAP_H
#define NORV_COLOURMAP_H

#include <QByteArray>
#include <QCoreApplication>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

// The colours a set's volume is drawn in: a level L (0 < L <= 255) takes
// entry min(255, int(L)) of a table of 256 colours. The default, Tint, has
// no table: the volume runs from white at level 0 to the set's volume
// colour at 255, each channel by the drawing rule (channelAt). A map is a
// small value, cheap to copy: its table is shared.
class ColourMap
{
    Q_DECLARE_TR_FUNCTIONS(ColourMap)

public:
    using Table = std::array<QRgb, 256>;

    ColourMap() = default; // Tint

    // The built-in maps, in menu order: "Tint", "Grey", "Inverted Grey",
    // "Fire", "Ice", "Viridis", "Magma", "Inferno", "Plasma", "Cividis".
    static QStringList builtInNames();
    // A built-in map by its name, in any case, with spaces, hyphens or
    // underscores between words alike ("inverted-grey"); ok false (and
    // Tint) for a name there is none of.
    static ColourMap builtIn(const QString &name, bool *ok = nullptr);
    // An ImageJ colour table (.lut) in any of its three layouts: 768 raw
    // bytes (256 reds, greens, blues), NIH Image's ("ICOL" header, then
    // its colours, widened to 256 as ImageJ widens them) or text (256 rows
    // of red, green, blue, perhaps after an index column and under a
    // header row). A file that is none of these gets Tint and the reason
    // in error. The map is named after the file.
    static ColourMap fromLutFile(const QString &path, QString *error);
    static ColourMap fromLut(const QByteArray &bytes, const QString &name, QString *error);
    // ImageJ's widening of n colours (1..256) to 256: entry i between
    // colours i n / 256 and the next, by the fraction, truncated.
    static Table widened(const unsigned char *reds, const unsigned char *greens, const unsigned char *blues, int n);

    bool isTint() const { return !table; }
    // "Tint", a built-in map's name, or the name of the file a map came from.
    QString name() const { return table ? label : QStringLiteral("Tint"); }
    // The file a map was read from (empty for the built-in maps).
    QString file() const { return path; }
    // Entry k (0..255); null for Tint.
    const QRgb *entries() const { return table ? table->data() : nullptr; }
    // The colour of level L > 0 under this map, or of the tint toward
    // colour; for the colour bar and the checks.
    QRgb colourAt(double level, QRgb tint) const;

    bool operator==(const ColourMap &o) const
    {
        return table == o.table || (table && o.table && *table == *o.table && label == o.label);
    }
    bool operator!=(const ColourMap &o) const { return !(*this == o); }

private:
    static bool parse(const QByteArray &bytes, Table &t, QString *why);
    ColourMap(QString label, std::shared_ptr<const Table> table, QString path = QString())
        : label(std::move(label)), path(std::move(path)), table(std::move(table))
    {
    }
    QString label;
    QString path;
    std::shared_ptr<const Table> table;
};

#endif
