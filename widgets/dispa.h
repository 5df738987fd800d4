#ifndef NORV_DISPA_H
#define NORV_DISPA_H

#include "widgets/chcoord.h"
#include "widgets/mousec.h"

#include <QColor>
#include <QFrame>
#include <QPainter>


// A framed drawing surface that paints by delegation: at every paint it
// fills its background, installs its pixel area in its chart coordinates
// and hands its painter to drawImage0, drawImage1 and drawImage2, in that
// order. Receivers must be connected directly: the painter lives only
// during the emission. Its mouse input goes to its relay, which drives the
// chart coordinates.
class DispA : public QFrame
{
    Q_OBJECT

public:
    explicit DispA(QWidget *parent = nullptr);

    ChCoord coord;
    MouseC mouse;
    QColor bgColor = Qt::white;

signals:
    void drawImage0(QPainter *p);
    void drawImage1(QPainter *p);
    void drawImage2(QPainter *p);

public slots:
    void paintEvent(QPaintEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
};

#endif
