#ifndef NORV_BENCH_BENCHVIEWS_H
#define NORV_BENCH_BENCHVIEWS_H

// What the rendering benchmarks share: the oblique view of the speed
// targets, and the median of a run of times.

#include "view/renderer.h"

#include <algorithm>
#include <vector>

namespace bench {

inline double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The oblique view of the speed targets: nx, ny, nz.
inline RenderView obliqueView()
{
    RenderView v;
    v.nx = {0.2822683729498594, -0.5551297632824479, 0.78240367557304635};
    v.ny = {0.68732743109351202, 0.68598698669791203, 0.23875271003176579};
    v.nz = {-0.66925747519070167, 0.47037516941170748, 0.57518834472047076};
    return v;
}

} // namespace bench

#endif
