#ifndef NORV_SETSETTINGS_H
#define NORV_SETSETTINGS_H

#include "data/vec3.h"
#include "view/renderer.h"

#include <QColor>

class SliceDatas;

// What a panel holds for drawing its set, as values: the one mapping from
// a panel's settings (the window's panels, norv-render's options for a set,
// the tests) to what the renderer draws of the set.
struct SetSettings
{
    double rMin = 0.0; // colour range, as the panel's fields read
    double rMax = 1.0;
    double minPC = 0.0; // thresholds, percent of the colour range
    double maxPC = 100.0;
    // Everything else of the look; its window ends are those of the range
    // and thresholds (renderSetOf works them out).
    SetLook look;
};

// The set as the renderer draws it with these settings: its slices and
// size, and the window's absolute ends from the thresholds. The set must be
// idle (loaded and not loading) while the result is in use.
RenderSet renderSetOf(const SliceDatas &data, const SetSettings &settings);

#endif
