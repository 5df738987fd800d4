#ifndef NORV_MOUSEC_H
#define NORV_MOUSEC_H

#include <QObject>

class QMouseEvent;
class QWheelEvent;

// The pointer record of one widget. The widget feeds it every mouse, wheel,
// enter and leave event; whoever reacts to the mouse connects to its signals
// and reads the fields it needs. Positions are widget pixels truncated
// toward zero.
class MouseC : public QObject
{
    Q_OBJECT

public:
    MouseC() = default;

    int prevX = 0, prevY = 0;
    int curX = 0, curY = 0;
    int pressX = 0, pressY = 0;
    int releaseX = 0, releaseY = 0;
    int dclickX = 0, dclickY = 0;
    bool pressed = false;
    bool pressLeft = false, pressRight = false;
    // The modifiers of the last press were exactly Shift, Control or Alt.
    bool pressShift = false, pressCtrl = false, pressAlt = false;
    bool moveShift = false, moveCtrl = false, moveAlt = false;
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButton pressButton = Qt::NoButton;
    Qt::MouseButton releaseButton = Qt::NoButton;
    Qt::MouseButton dclickButton = Qt::NoButton;
    Qt::KeyboardModifiers modifiers;
    Qt::KeyboardModifiers pressModifiers;
    Qt::KeyboardModifiers releaseModifiers;
    Qt::KeyboardModifiers dclickModifiers;
    bool inside = false;

    void recordMove(QMouseEvent *e);
    void recordPress(QMouseEvent *e);
    void recordRelease(QMouseEvent *e);
    void recordDClick(QMouseEvent *e);
    // Emits the number of whole 15-degree notches, 0 included.
    void recordWheel(QWheelEvent *e);

private:
    // The current position becomes the previous one; e's is the current.
    void moveTo(const QMouseEvent *e);

signals:
    void mMoved();
    void mPressed();
    void mReleased();
    void mDClicked();
    void wMoved(int step);
    void mEntered();
    void mLeaved();
    void mEnterLeave(bool f);
};

// The owning widget's enter (true) and leave (false): sets inside, then
// emits mEntered() or mLeaved() and mEnterLeave().
void relayEnterLeave(MouseC &mouse, bool entered);

#endif
