#include "widgets/chcoord.h"

#include "widgets/mousec.h"

#include <algorithm>
#include <cmath>

int ChCoord::gestureCode(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    int base = 0;
    if (button == Qt::LeftButton)
        base = 0;
    else if (button == Qt::RightButton)
        base = 8;
    else
        return NoGesture;

    const bool shift = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    // Index by the three bits; the codes follow the order none, Shift,
    // Control, Alt, Shift+Control, Shift+Alt, Control+Alt, all.
    static constexpr int byBits[8] = {
        0, // none
        1, // Shift
        2, // Control
        4, // Shift + Control
        3, // Alt
        5, // Shift + Alt
        6, // Control + Alt
        7, // all three
    };
    return base + byBits[(shift ? 1 : 0) | (ctrl ? 2 : 0) | (alt ? 4 : 0)];
}

void ChCoord::setMouse(MouseC *m)
{
    if (mouse) {
        disconnect(mouse, &MouseC::mMoved, this, &ChCoord::mMoved);
        disconnect(mouse, &MouseC::mPressed, this, &ChCoord::mPressed);
        disconnect(mouse, &MouseC::mReleased, this, &ChCoord::mReleased);
        disconnect(mouse, &MouseC::mDClicked, this, &ChCoord::mDClicked);
        disconnect(mouse, &MouseC::wMoved, this, &ChCoord::wheelMoved);
    }
    if (!m)
        return;
    mouse = m;
    connect(m, &MouseC::mMoved, this, &ChCoord::mMoved);
    connect(m, &MouseC::mPressed, this, &ChCoord::mPressed);
    connect(m, &MouseC::mReleased, this, &ChCoord::mReleased);
    connect(m, &MouseC::mDClicked, this, &ChCoord::mDClicked);
    connect(m, &MouseC::wMoved, this, &ChCoord::wheelMoved);
}

void ChCoord::setArea(double x0, double y0, double x1, double y1)
{
    plotX0 = x0;
    plotX1 = x1;
    plotY0 = y0;
    plotY1 = y1;
}

void ChCoord::setValueRange(double x0, double y0, double x1, double y1)
{
    valX0 = x0;
    valX1 = x1;
    valY0 = y0;
    valY1 = y1;
    xSet = ySet = true;
}

double ChCoord::xToPixel(double v) const
{
    return plotX0 + (plotX1 - plotX0) / (valX1 - valX0) * (v - valX0);
}

double ChCoord::yToPixel(double v) const
{
    return plotY0 + (plotY1 - plotY0) / (valY1 - valY0) * (v - valY0);
}

double ChCoord::pixelToX(double p) const
{
    return valX0 + (valX1 - valX0) / (plotX1 - plotX0) * (p - plotX0);
}

double ChCoord::pixelToY(double p) const
{
    return valY0 + (valY1 - valY0) / (plotY1 - plotY0) * (p - plotY0);
}

bool ChCoord::nearXEdge(double p) const
{
    const double band = std::abs(plotX1 - plotX0) * edgeBand;
    return p > std::max(plotX0, plotX1) - band || p < std::min(plotX0, plotX1) + band;
}

bool ChCoord::nearYEdge(double p) const
{
    const double band = std::abs(plotY1 - plotY0) * edgeBand;
    return p > std::max(plotY0, plotY1) - band || p < std::min(plotY0, plotY1) + band;
}

void ChCoord::clearScale()
{
    xSet = ySet = false;
    valX0 = valX1 = valY0 = valY1 = 0;
}

void ChCoord::mMoved()
{
    if (!mouse)
        return;
    const double vx = pixelToX(mouse->curX);
    const double vy = pixelToY(mouse->curY);
    emit nowPos(vx, vy);
    if (!mouse->pressed || gestureCode(mouse->pressButton, mouse->pressModifiers) != panGesture)
        return;
    // The value that was under the previous pointer position comes under
    // the current one.
    const double dx = pixelToX(mouse->prevX) - vx;
    const double dy = pixelToY(mouse->prevY) - vy;
    valX0 += dx;
    valX1 += dx;
    valY0 += dy;
    valY1 += dy;
    emit updated();
}

void ChCoord::mPressed()
{
    if (mouse)
        emit updated();
}

void ChCoord::mDClicked()
{
    if (mouse)
        emit updated();
}

void ChCoord::mReleased()
{
    if (!mouse)
        return;
    const Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    if (mouse->pressButton == Qt::RightButton && !(mouse->pressModifiers & held)) {
        // Every conversion on the ranges as they were before the zoom; the
        // vertical pair follows the horizontal direction of the drag.
        const double lo = std::min(mouse->pressX, mouse->releaseX);
        const double hi = std::max(mouse->pressX, mouse->releaseX);
        const double x0 = pixelToX(lo);
        const double x1 = pixelToX(hi);
        const bool rightward = mouse->pressX <= mouse->releaseX;
        const double y0 = pixelToY(rightward ? mouse->releaseY : mouse->pressY);
        const double y1 = pixelToY(rightward ? mouse->pressY : mouse->releaseY);
        valX0 = x0;
        valX1 = x1;
        valY0 = y0;
        valY1 = y1;
        xSet = ySet = true;
    }
    emit updated();
}

void ChCoord::wheelMoved(int step)
{
    if (!mouse || !wheelZoom)
        return;
    // One call is one step, whatever the size of step.
    const double factor = step >= 0 ? 1 / 1.1 : 1.1;
    const bool nx = nearXEdge(mouse->curX);
    const bool ny = nearYEdge(mouse->curY);
    // Over the left or right band only the vertical axis zooms, over the top
    // or bottom band only the horizontal one, elsewhere both.
    if (!(nx && !ny)) {
        const double c = pixelToX(mouse->curX);
        valX0 = (valX0 - c) * factor + c;
        valX1 = (valX1 - c) * factor + c;
        xSet = true;
    }
    if (!(ny && !nx)) {
        const double c = pixelToY(mouse->curY);
        valY0 = (valY0 - c) * factor + c;
        valY1 = (valY1 - c) * factor + c;
        ySet = true;
    }
    emit updated();
}
