#ifndef NORV_SLICEFILECHECK_H
#define NORV_SLICEFILECHECK_H

// One file of any content, loaded the way a panel loads it: through
// SliceDatas::filesSelected, which reads it with SliceData::load and builds
// the histogram; whatever gives a slice must give a consistent one.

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
    FUZZ_CHECK(set.slices.size() == 1);
    const SliceData &s = *set.slices.first();
    FUZZ_CHECK(SliceData::isSaneGrid(s.width, s.height));
    FUZZ_CHECK(s.width == set.width && s.height == set.height);
    FUZZ_CHECK(s.vmax > s.vmin);
    if (!s.isImage) {
        const bool codes = s.cellKind() == CellKind::Codes;
        FUZZ_CHECK((codes ? s.codes.rows() : s.values.rows()) == s.height);
        FUZZ_CHECK((codes ? s.codes.columns() : s.values.columns()) == s.width);
        FUZZ_CHECK(codes == s.values.isEmpty());
        FUZZ_CHECK(s.image.isNull());
    }
    // Every corner reads.
    volatile double sum = s.value(0, 0) + s.value(s.width - 1, s.height - 1);
    (void)sum;
    FUZZ_CHECK(set.histReady && set.hist.size() == set.histBins);
    qint64 total = 0;
    for (int c : set.hist)
        total += c;
    FUZZ_CHECK(total == qint64(s.width) * s.height);
    FUZZ_CHECK(set.histImage.size() == QSize(set.histBins, set.histHeight));
    return 0;
}

} // namespace fuzz

#endif
