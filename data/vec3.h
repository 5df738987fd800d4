#ifndef NORV_VEC3_H
#define NORV_VEC3_H

#include <QMetaType>

// A point or direction in volume coordinates. Arithmetic is written out by
// component where it is used.
struct Vec3
{
    double x = 0;
    double y = 0;
    double z = 0;
};

Q_DECLARE_METATYPE(Vec3)

#endif
