#ifndef NORV_SCALEBAR_H
#define NORV_SCALEBAR_H

#include "view/colourmap.h"

#include <QImage>
#include <QString>

// A scale bar in the picture's lower left corner: a round length (1, 2 or
// 5 times a power of ten) near a fifth of the picture's width, its length
// written beside it. Letters are drawn from a small built-in pixel font,
// so that the window and norv-render write the same bytes on any machine.
struct ScaleBar
{
    double length = 0; // in the bar's unit
    bool millimetres = false; // else cells
    int pixels = 0;           // the bar's length in the picture
    QString label() const;
};

// The bar for a picture pictureWidth pixels wide at scale volume units per
// pixel, where one volume unit is perUnit millimetres (millimetres true)
// or perUnit cells. A bar of no length when nothing sensible fits.
ScaleBar scaleBarFor(int pictureWidth, double scale, double perUnit, bool millimetres);

// Draws the bar into the picture.
void paintScaleBar(QImage &picture, const ScaleBar &bar);

// A colour bar in the picture's lower right corner: a set's colour map
// from the window's bottom (left) to its top (right), each end written
// above it in the set's units. The tint's bar runs from white to the tint.
struct ColourBar
{
    ColourMap map;
    QRgb tint = 0;
    double lo = 0, hi = 1;
    // An end as written: 5 significant digits.
    static QString label(double v);
};

// Draws the bar into the picture (none in a picture too small for it).
void paintColourBar(QImage &picture, const ColourBar &bar);

#endif
