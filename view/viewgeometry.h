#ifndef NORV_VIEWGEOMETRY_H
#define NORV_VIEWGEOMETRY_H

#include "data/vec3.h"

#include <cmath>

// The rotation of the view axes shared by the main window's drags and the
// command-line renderer's turns.

// Each of nx, ny, nz replaced, from its value before, by
// v' = C v + S (v x a) + K (a . v) a, with C = cos th, S = sin th, K = 1 - C
// and a used as given: a turn by -th about a, right-handed.
inline void turnAxes(Vec3 &nx, Vec3 &ny, Vec3 &nz, const Vec3 &a, double th)
{
    const double c = std::cos(th);
    const double s = std::sin(th);
    const double k = 1 - c;
    const auto turn = [&](const Vec3 &v) {
        const double dot = a.x * v.x + a.y * v.y + a.z * v.z;
        return Vec3{c * v.x + s * (v.y * a.z - v.z * a.y) + k * dot * a.x,
                    c * v.y + s * (v.z * a.x - v.x * a.z) + k * dot * a.y,
                    c * v.z + s * (v.x * a.y - v.y * a.x) + k * dot * a.z};
    };
    nx = turn(nx);
    ny = turn(ny);
    nz = turn(nz);
}

// The axis and angle of one free-rotation drag step by dx, dy in chart
// units (a whole display is 1): about (dy / g) nx + (dx / g) ny by g pi,
// g = sqrt(dx^2 + dy^2). False when there is no movement, which has no axis.
inline bool freeTurn(const Vec3 &nx, const Vec3 &ny, double dx, double dy, Vec3 &axis, double &angle)
{
    constexpr double Pi = 3.141592653589793;
    const double g = std::sqrt(dx * dx + dy * dy);
    if (!(g > 0))
        return false;
    axis = {dy / g * nx.x + dx / g * ny.x, dy / g * nx.y + dx / g * ny.y, dy / g * nx.z + dx / g * ny.z};
    angle = g * Pi;
    return true;
}

#endif
