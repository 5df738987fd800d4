#ifndef NORV_CHCOORD_H
#define NORV_CHCOORD_H

#include <QObject>

class MouseC;

// A linear mapping between the pixels of a painting widget and the values of
// a two-axis chart drawn on it. Each axis is an oriented pair: the first
// pixel end carries the first value. Driven by a mouse relay it reports the
// value under the pointer, pans with the pan gesture, zooms to a rectangle
// dragged with the right button, and zooms with the wheel about the pointer.
class ChCoord : public QObject
{
    Q_OBJECT

public:
    // Gesture codes: left button 0-7 and right button 8-15 by the modifiers
    // held (none, Shift, Control, Alt, Shift+Control, Shift+Alt,
    // Control+Alt, all three); any other button, or none, is 16.
    static constexpr int NoGesture = 16;
    static int gestureCode(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    ChCoord() = default;

    MouseC *mouse = nullptr;
    bool wheelZoom = true;
    int panGesture = 1; // left button with Shift
    bool xSet = false, ySet = false;
    double plotX0 = 0, plotX1 = 1, plotY0 = 0, plotY1 = 1;
    double valX0 = 0, valX1 = 1, valY0 = 0, valY1 = 1;
    double edgeBand = 0.1;

    void setMouse(MouseC *m);
    void setArea(double x0, double y0, double x1, double y1);
    void setValueRange(double x0, double y0, double x1, double y1);

    double xToPixel(double v) const;
    double yToPixel(double v) const;
    double pixelToX(double p) const;
    double pixelToY(double p) const;
    // In the outer edgeBand of the plot extent at either end, or beyond it.
    bool nearXEdge(double p) const;
    bool nearYEdge(double p) const;

public slots:
    void clearScale();
    void mMoved();
    void mPressed();
    void mReleased();
    void mDClicked();
    void wheelMoved(int step);

signals:
    void updated();
    void nowPos(double x, double y);
    void newVLines();
};

#endif
