// A slice file of any content, loaded the way a panel loads it.

#include "slicefilecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::loadAsSliceFile(data, size, QStringLiteral("slice.dat"));
}
