#ifndef NORV_TESTS_WINDOWCOMMAND_H
#define NORV_TESTS_WINDOWCOMMAND_H

#include "controls/slicesctrl.h"
#include "view/dozode.h"

#include <QCheckBox>
#include <QSlider>

#include <QString>
#include <QStringList>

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

} // namespace windowcommand

#endif
