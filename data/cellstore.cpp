#include "data/cellstore.h"

#include <cmath>

bool codeMapOf(const ValueGrid &values, CodeMap &map)
{
    // Beyond 2^53 not every whole number is a double; no 16-bit span lies there.
    constexpr double Exact = 9007199254740992.0;
    int64_t lo = 0, hi = 0;
    bool first = true;
    for (int y = 0; y < values.rows(); ++y) {
        const double *row = values[y];
        for (int x = 0; x < values.columns(); ++x) {
            const double v = row[x];
            if (!(std::fabs(v) <= Exact) || v != std::trunc(v) || (v == 0 && std::signbit(v)))
                return false;
            const int64_t w = int64_t(v);
            if (first) {
                lo = hi = w;
                first = false;
            } else if (w < lo) {
                lo = w;
            } else if (w > hi) {
                hi = w;
            }
            if (hi - lo >= CodeMap::Codes)
                return false;
        }
    }
    if (first)
        return false;
    map = CodeMap{CodeMap::baseFor(lo, hi), 1.0, 0.0};
    return true;
}

void encode(const ValueGrid &values, const CodeMap &map, CodeGrid &codes)
{
    codes.create(values.columns(), values.rows());
    for (int y = 0; y < values.rows(); ++y) {
        const double *in = values[y];
        uint16_t *out = codes[y];
        for (int x = 0; x < values.columns(); ++x)
            out[x] = uint16_t(int64_t(in[x]) - map.base);
    }
}
