#ifndef NORV_TESTS_WIDGETEVENTS_H
#define NORV_TESTS_WIDGETEVENTS_H

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest>

// Mouse, wheel, enter and leave events delivered to a widget as the toolkit
// delivers them, at exact (also fractional) positions.
namespace events {

inline bool mouse(QWidget *w, QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::NoButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Qt::MouseButtons held = button;
    if (type == QEvent::MouseButtonRelease)
        held = Qt::NoButton;
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, mods);
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

inline void press(QWidget *w, QPointF pos, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
{
    mouse(w, QEvent::MouseButtonPress, pos, b, m);
}

inline void release(QWidget *w, QPointF pos, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
{
    mouse(w, QEvent::MouseButtonRelease, pos, b, m);
}

inline void move(QWidget *w, QPointF pos, Qt::KeyboardModifiers m = {})
{
    mouse(w, QEvent::MouseMove, pos, Qt::NoButton, m);
}

inline void dclick(QWidget *w, QPointF pos, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
{
    mouse(w, QEvent::MouseButtonDblClick, pos, b, m);
}

inline void wheel(QWidget *w, QPointF pos, int angleY, Qt::KeyboardModifiers m = {})
{
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, angleY), Qt::NoButton, m, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

inline void enter(QWidget *w, QPointF pos = QPointF(1, 1))
{
    QEnterEvent e(pos, pos, w->mapToGlobal(pos));
    QApplication::sendEvent(w, &e);
}

inline void leave(QWidget *w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// Clicks a check box on its indicator, where a user clicks (the middle of a
// wide box may lie beyond its text and not toggle it).
inline void clickBox(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

// Drops urls onto the middle of a widget as a file manager does: a drag
// entering, then the drop if the widget accepted it. True when it took them.
inline bool drop(QWidget *w, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at(w->width() / 2, w->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &dropped);
    return dropped.isAccepted();
}

} // namespace events

#endif
