#ifndef NORV_TESTS_PANELSELECT_H
#define NORV_TESTS_PANELSELECT_H

#include "controls/slicesctrl.h"

#include <QFileDialog>
#include <QtTest>

// Files picked in a panel's "Select" dialog as a user picks them: the
// button, the files, the dialog gone.
namespace panels {

// False when the button opened no dialog.
inline bool pickFiles(SlicesCtrl *p, const QStringList &files)
{
    QTest::mouseClick(p->ui.selectB_, Qt::LeftButton);
    if (!p->fileDialog || !p->fileDialog->isVisible())
        return false;
    emit p->fileDialog->filesSelected(files);
    p->fileDialog->hide();
    return true;
}

// The same, then waits until the panel holds the set and has taken its
// range as the colour range.
inline bool selectAndWait(SlicesCtrl *p, const QStringList &files, int ms = 60000)
{
    return pickFiles(p, files)
           && QTest::qWaitFor([p] { return p->hasData() && p->rMaxV() == p->sliceDatas.vmax; }, ms);
}

} // namespace panels

#endif
