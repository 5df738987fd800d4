// A TIFF file of any content, loaded the way a panel loads it (the same
// entry as every slice file); seeded with small TIFF pages of every grey
// sample kind, codec, predictor, byte order and layout, so that libtiff's
// decoding and the page's bounds are what the fuzzer explores.

#include "slicefilecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::loadAsSliceFile(data, size, QStringLiteral("slice.tif"));
}
