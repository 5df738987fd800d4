// An NRRD file of any content, loaded the way a panel loads it; seeded with
// small volumes of every sample type and encoding, so that the header's
// fields, the skips and the inflating are what the fuzzer explores. An
// input with the data-file separator is a detached header (scan.nhdr) and
// the data file it names (scan.raw).

#include "slicefilecheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::loadAsVolume(data, size, QStringLiteral("scan.nrrd"), QStringLiteral("scan.nhdr"),
                              QStringLiteral("scan.raw"));
}
