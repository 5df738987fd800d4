// ImageJ colour tables (.lut) in any of their layouts, read from any bytes:
// a table is 256 opaque colours or none with a reason; the same bytes read
// the same; a table written back as text reads as itself.

#include "view/colourmap.h"

#include "fuzzsupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::scratch();
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const ColourMap map = ColourMap::fromLut(input, QStringLiteral("fuzz"), &error);
    if (map.isTint()) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(!map.entries());
        return 0;
    }
    FUZZ_CHECK(error.isEmpty());
    FUZZ_CHECK(map.entries());
    QString again;
    FUZZ_CHECK(ColourMap::fromLut(input, QStringLiteral("fuzz"), &again) == map);
    QByteArray text;
    for (int k = 0; k < 256; ++k) {
        const QRgb c = map.entries()[k];
        FUZZ_CHECK(qAlpha(c) == 255);
        text += QByteArray::number(qRed(c)) + '\t' + QByteArray::number(qGreen(c)) + '\t'
                + QByteArray::number(qBlue(c)) + '\n';
    }
    FUZZ_CHECK(ColourMap::fromLut(text, QStringLiteral("fuzz"), &again) == map);
    return 0;
}
