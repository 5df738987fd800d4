// norv-windowshot FILE.png [--japanese]: the main window as a new user sees
// it after the first steps (the sample phantom loaded through "Select", a
// turn of the view, the cross-section on), grabbed offscreen into FILE.png.
// Makes the README's screenshot.

#include "controls/slicesctrl.h"
#include "data/phantom.h"
#include "view/dozode.h"
#include "widgets/dispa.h"

#include <QApplication>
#include <QFileDialog>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QWheelEvent>

#include <cstdio>

namespace {

void mouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button)
{
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: norv-windowshot FILE.png [--japanese]\n");
        return 2;
    }
    QTranslator translator;
    if (args.contains(QStringLiteral("--japanese")) && translator.load(QStringLiteral(":/Norv_ja_JP")))
        QCoreApplication::installTranslator(&translator);

    QTemporaryDir tmp;
    if (!tmp.isValid() || !Phantom().write(tmp.path()))
        return 1;
    DoZode w(tmp.path());
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return 1;
    w.ui.imgPixWidth_->setText(QStringLiteral("400"));
    w.ui.imgPixHeight_->setText(QStringLiteral("400"));
    SlicesCtrl *p = w.sCtrls.first();
    QTest::mouseClick(p->ui.selectB_, Qt::LeftButton);
    QStringList files;
    const QDir png(tmp.filePath(QStringLiteral("png")));
    for (const QString &name : png.entryList(QDir::Files, QDir::Name))
        files.append(png.filePath(name));
    emit p->fileDialog->filesSelected(files);
    p->fileDialog->hide();
    if (!QTest::qWaitFor([p] { return p->hasData() && p->rMaxV() == p->sliceDatas.vmax; }, 60000))
        return 1;
    p->setMinThPC(40, false);

    // The section plane held across the slices ("Fix Dir."), a free turn
    // by a drag from the middle, two wheel steps in, then the section on.
    p->ui.csFixDir_->setChecked(true);
    DispA *d = w.ui.dispA_;
    const QPoint middle(d->width() / 2, d->height() / 2);
    const QPoint to = middle + QPoint(-d->width() / 9, d->height() / 5);
    mouse(d, QEvent::MouseButtonPress, middle, Qt::LeftButton);
    mouse(d, QEvent::MouseMove, to, Qt::NoButton);
    mouse(d, QEvent::MouseButtonRelease, to, Qt::LeftButton);
    for (int i = 0; i < 2; ++i) {
        QWheelEvent e(QPointF(middle), d->mapToGlobal(QPointF(middle)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(d, &e);
    }
    p->ui.showCSection_->setChecked(true);
    p->ui.cSlider_->setValue(10);
    w.waitForPicture();
    QApplication::processEvents();
    if (!w.grab().save(args[1]))
        return 1;
    return 0;
}
