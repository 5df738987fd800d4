// A DICOM file of any content, loaded the way a panel loads it (the same
// entry as every slice file); seeded with small DICOM files of each
// encoding, so that the structure walk, the pixel layouts and the decoders
// are what the fuzzer explores.

#include "slicefilecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::loadAsSliceFile(data, size, QStringLiteral("slice.dcm"));
}
