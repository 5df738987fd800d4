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

namespace fuzz {

inline int loadAsSliceFile(const uint8_t *data, size_t size, const QString &name)
{
    QTemporaryDir &dir = fuzz::scratch();
    const QString path = dir.filePath(name);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    SliceDatas set;
    set.filesSelected({path});
    if (!set.loaded)
        return 0;
    FUZZ_CHECK(!set.slices.isEmpty());
    qint64 counted = 0;
    for (const SliceData *slice : std::as_const(set.slices)) {
        const SliceData &s = *slice;
        FUZZ_CHECK(SliceData::isSaneGrid(s.width, s.height));
        FUZZ_CHECK(s.width == set.width && s.height == set.height);
        FUZZ_CHECK(s.vmax > s.vmin);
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
