// The range format: a first line beginning with "#VOXA-CTImg", "# Range_"
// lines giving the grid's corners, then "x y value" lines; cells are not
// offset by the corners.

#include "data/slicereaders.h"
#include "data/textslice.h"

using namespace textslice;

bool readRangeSlice(SliceData &slice, const QString &fname, SliceLoadControl &control)
{
    LineReader reader(fname, control.stop);
    if (!openWithMagic(reader, RangeMagic))
        return noteEnd(reader, control);

    TextGrid grid(slice);
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Fields f;
    std::string_view line;
    while (reader.next(line)) {
        f.split(line, false);
        if (f.at[0] == "#") {
            if (!grid.exists && f.count >= 4) {
                const std::string_view key = f.at[1];
                if (key == "Range_X0")
                    x0 = fieldToInt(f.at[3]);
                else if (key == "Range_Y0")
                    y0 = fieldToInt(f.at[3]);
                else if (key == "Range_X1")
                    x1 = fieldToInt(f.at[3]);
                else if (key == "Range_Y1")
                    y1 = fieldToInt(f.at[3]);
            }
            continue;
        }
        if (!grid.exists) {
            const int64_t w = x1 - x0 + 1;
            const int64_t h = y1 - y0 + 1;
            if (!(x1 > 0 && y1 > 0 && w > 0 && h > 0))
                continue;
            if (!grid.create(w, h))
                return grid.finish();
        }
        // Range-format cells are not offset by X0 and Y0.
        grid.store(f, 0, 0);
    }
    noteEnd(reader, control);
    if (reader.stopped || reader.tooLong)
        return slice.discardGrid();
    return grid.finish();
}
