#ifndef NORV_SLICEFILECHECK_H
#define NORV_SLICEFILECHECK_H

// One file of any content, loaded the way a panel loads it: through
// SliceDatas::filesSelected, which reads its slices and builds the
// histogram; whatever gives slices must give consistent ones.

#include "data/slicedatas.h"

#include "fuzzsupport.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

// Between a header and its data file in one input of a volume target.
constexpr std::string_view DataSeparator = "\n--NORV-DATA-FILE--\n";

inline bool writeScratch(const QString &path, const uint8_t *data, size_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

// Loads the files as a panel loads them and checks what the set holds.
inline int checkSet(const QStringList &files);

inline int loadAsSliceFile(const uint8_t *data, size_t size, const QString &name)
{
    const QString path = fuzz::scratch().filePath(name);
    if (!writeScratch(path, data, size))
        return 0;
    return checkSet({path});
}

// A volume target's input: one file (named name), or a header (named
// header) and the data file it names (named dataFile), given as the
// header, DataSeparator and the data file's bytes. Both are selected, as a
// user selects a folder's files.
inline int loadAsVolume(const uint8_t *data, size_t size, const QString &name, const QString &header,
                        const QString &dataFile)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t at = input.find(DataSeparator);
    if (at == std::string_view::npos)
        return loadAsSliceFile(data, size, name);
    const QString headerPath = fuzz::scratch().filePath(header), dataPath = fuzz::scratch().filePath(dataFile);
    const size_t rest = at + DataSeparator.size();
    if (!writeScratch(headerPath, data, at) || !writeScratch(dataPath, data + rest, size - rest))
        return 0;
    return checkSet({headerPath, dataPath});
}

inline int checkSet(const QStringList &files)
{
    SliceDatas set;
    set.filesSelected(files);
    if (!set.loaded)
        return 0;
    FUZZ_CHECK(!set.slices.isEmpty());
    FUZZ_CHECK(set.vmax > set.vmin);
    qint64 counted = 0;
    for (const SliceData *slice : std::as_const(set.slices)) {
        const SliceData &s = *slice;
        FUZZ_CHECK(SliceData::isSaneGrid(s.width, s.height));
        FUZZ_CHECK(s.width == set.width && s.height == set.height);
        // A flat slice of a file of many keeps its place (all one value, or
        // nothing finite at all); the set's range spans them all.
        FUZZ_CHECK(s.vmax >= s.vmin || s.uncounted == qint64(s.width) * s.height);
        FUZZ_CHECK(s.uncounted == qint64(s.width) * s.height || (s.vmin >= set.vmin && s.vmax <= set.vmax));
        if (!s.isImage) {
            // Exactly one grid holds the cells, of the slice's size.
            const CellKind kind = s.cellKind();
            const int rows = kind == CellKind::Codes    ? s.codes.rows()
                             : kind == CellKind::Floats ? s.floats.rows()
                                                        : s.values.rows();
            const int columns = kind == CellKind::Codes    ? s.codes.columns()
                                : kind == CellKind::Floats ? s.floats.columns()
                                                           : s.values.columns();
            FUZZ_CHECK(rows == s.height && columns == s.width);
            FUZZ_CHECK(int(!s.codes.isEmpty()) + int(!s.floats.isEmpty()) + int(!s.values.isEmpty()) == 1);
            FUZZ_CHECK(s.image.isNull());
        }
        // Every corner reads.
        volatile double sum = s.value(0, 0) + s.value(s.width - 1, s.height - 1);
        (void)sum;
        counted += qint64(s.width) * s.height - s.uncounted;
    }
    FUZZ_CHECK(set.histReady && set.hist.size() == set.histBins);
    qint64 total = 0;
    for (int c : set.hist)
        total += c;
    // Cells that are not finite are counted nowhere.
    FUZZ_CHECK(total == counted);
    FUZZ_CHECK(set.histImage.size() == QSize(set.histBins, set.histHeight));
    return 0;
}

} // namespace fuzz

#endif
