// The numbered format: a first line beginning with "## 240301", counts one
// larger than the grid, then "x,y,value" lines whose first gives the origin.

#include "data/slicereaders.h"
#include "data/textslice.h"

using namespace textslice;

bool readNumSlice(SliceData &slice, const QString &fname, SliceLoadControl &control)
{
    LineReader reader(fname, control.stop);
    if (!openWithMagic(reader, NumMagic))
        return noteEnd(reader, control);

    TextGrid grid(slice);
    // The counts give one column and one row more than the grid has.
    int64_t w = 0, h = 0;
    int64_t x0 = 0, y0 = 0;
    Fields f;
    std::string_view line;
    while (reader.next(line)) {
        f.split(line, true);
        if (!f.at[0].empty() && f.at[0][0] == '#') {
            // Counts after the grid exists would no longer describe it.
            if (!grid.exists && f.count == 3) {
                if (f.at[1] == "X-NUM")
                    w = int64_t(fieldToInt(f.at[2])) - 1;
                else if (f.at[1] == "Y-NUM")
                    h = int64_t(fieldToInt(f.at[2])) - 1;
            }
            // Format lines and comments do not change how data lines read.
            continue;
        }
        if (!grid.exists) {
            // The line that makes the grid gives the origin: it needs a
            // full x, y, value line (a blank line has no origin to give).
            if (!(w > 0 && h > 0) || f.count < 3)
                continue;
            if (!grid.create(w, h))
                return grid.finish();
            x0 = fieldToInt(f.at[0]);
            y0 = fieldToInt(f.at[1]);
        }
        grid.store(f, x0, y0);
    }
    noteEnd(reader, control);
    if (reader.stopped || reader.tooLong)
        return slice.discardGrid();
    return grid.finish();
}
