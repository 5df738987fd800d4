#ifndef NORV_TESTS_WINDOWCOMMAND_H
#define NORV_TESTS_WINDOWCOMMAND_H

#include "controls/slicesctrl.h"
#include "view/dozode.h"

#include <QCheckBox>
#include <QColor>
#include <QSlider>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

// norv-render's arguments for what the window shows: numbers written in
// full, and the window's picture size and view.
namespace windowcommand {

// The window's picture once the current state is drawn (pictures are drawn
// off the interface thread).
inline const QImage &shown(DoZode &w)
{
    w.waitForPicture();
    return w.pImg;
}

inline QString number(double v)
{
    return QString::number(v, 'g', 17);
}

inline QString triple(const Vec3 &v)
{
    return number(v.x) + QLatin1Char(',') + number(v.y) + QLatin1Char(',') + number(v.z);
}

inline QStringList viewArgs(const DoZode &w)
{
    return {"--size", QStringLiteral("%1x%2").arg(w.imgPixWidth()).arg(w.imgPixHeight()), "--axes",
            triple(w.nx) + QLatin1Char(',') + triple(w.ny) + QLatin1Char(',') + triple(w.nz), "--center",
            triple(w.center), "--scale", number(w.scale)};
}

// A panel's cross-section, slab and sampling, as norv-render's set options.
inline QStringList cutArgs(const SlicesCtrl &p)
{
    QStringList args;
    if (p.ui.showCSection_->isChecked())
        args << "--section" << QString::number(p.ui.cSlider_->value());
    if (p.slab() > 0)
        args << "--slab" << number(p.slab());
    if (p.smoothBox->isChecked())
        args << "--smooth";
    return args;
}

inline QString rgb(const QColor &c)
{
    return QStringLiteral("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue());
}

// The set options of what panel p shows of the set at path.
inline QStringList setArgs(const SlicesCtrl &p, const QString &path)
{
    // A window with an end that is not a finite number (an empty colour
    // range and its infinite percentages, as the panel writes them) draws
    // no volume: every level is then 0 or not a number. norv-render takes
    // finite numbers only, and is told so.
    const double lo = windowEnd(p.rMinV(), p.rMaxV(), p.minThPC());
    const double hi = windowEnd(p.rMinV(), p.rMaxV(), p.maxThPC());
    const bool numbers = std::isfinite(lo) && std::isfinite(hi) && std::isfinite(p.rMinV())
                         && std::isfinite(p.rMaxV()) && std::isfinite(p.minThPC()) && std::isfinite(p.maxThPC());
    QStringList args{"--set", path, "--range",
                     numbers ? number(p.rMinV()) + ":" + number(p.rMaxV()) : QStringLiteral("0:1"), "--pc",
                     numbers ? number(p.minThPC()) + ":" + number(p.maxThPC()) : QStringLiteral("0:100"), "--alpha",
                     QString::number(std::clamp(p.alpha(), 0, 255)), "--normal", triple(p.nz), "--vcolor",
                     rgb(p.vColor), "--scolor", rgb(p.sColor)};
    // A voxel size typed in; else the set's own, as the command finds it.
    if (p.spacingByUser)
        args << "--spacing" << triple(p.spacing);
    if (!p.ui.showFrame_->isChecked())
        args << "--no-frame";
    if (!p.ui.showVolume_->isChecked() || !numbers)
        args << "--no-volume";
    if (p.projection == Projection::Minimum)
        args << "--projection" << "min";
    else if (p.projection == Projection::Mean)
        args << "--projection" << "mean";
    if (!p.colourMap.isTint())
        args << "--colour-map" << (p.colourMap.file().isEmpty() ? p.colourMap.name() : p.colourMap.file());
    if (p.crop != CropBox()) {
        const CropBox &b = p.crop;
        args << "--crop"
             << QStringLiteral("%1:%2,%3:%4,%5:%6").arg(b.x0).arg(b.x1).arg(b.y0).arg(b.y1).arg(b.z0).arg(b.z1);
    }
    return args + cutArgs(p);
}

// The command line that draws what the window shows, its panel k loaded
// from paths[k] (an empty path, or none: the panel is left out).
inline QStringList commandOf(const DoZode &w, const QStringList &paths)
{
    QStringList args = viewArgs(w);
    for (int k = 0; k < w.sCtrls.size() && k < paths.size(); ++k)
        if (!paths[k].isEmpty())
            args << setArgs(*w.sCtrls[k], paths[k]);
    if (w.scaleBarShown)
        args << "--scale-bar";
    if (w.colourBarShown)
        args << "--colour-bar";
    if (w.background != qRgb(255, 255, 255))
        args << "--background" << rgb(QColor(w.background));
    return args;
}

} // namespace windowcommand

#endif
