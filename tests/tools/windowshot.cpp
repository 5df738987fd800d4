// norv-windowshot FILE.png [--japanese] [--open DIR]: the main window as a new user sees
// it at the first run (the sample phantom loaded, turned, cut open and
// fitted), grabbed offscreen into FILE.png. Makes the README's screenshot.

#include "app/startup.h"
#include "controls/slicesctrl.h"
#include "data/phantom.h"
#include "view/dozode.h"
#include "widgets/dispa.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: norv-windowshot FILE.png [--japanese] [--open DIR]\n");
        return 2;
    }
    QTranslator translator;
    if (args.contains(QStringLiteral("--japanese")) && translator.load(QStringLiteral(":/Norv_ja_JP")))
        QCoreApplication::installTranslator(&translator);

    QTemporaryDir tmp;
    if (!tmp.isValid() || !Phantom().write(tmp.path()))
        return 1;
    // The first run's start (scripts/run.sh): the head loaded, turned a
    // little, cut open through its middle above the skin, fitted, drawn at
    // the display's size.
    const QStringList first{"-open", "png", "-turn", "0.12,0.2", "-section", "0", "-pc", "40:100", "-size", "display"};
    QStringList problems;
    const OpenOptions options = openOptionsOf(first, problems);
    const std::optional<StartSize> size = sizeArgument(first, problems);
    double dx = 0, dy = 0;
    if (!problems.isEmpty() || !size || !turnArgument(first, dx, dy))
        return 1;
    DoZode w(tmp.path());
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return 1;
    w.sizePictureToDisplay();
    w.turnByDrag(dx, dy);
    // --open DIR: the same start with a stack of the user's in place of the head.
    const qsizetype open = args.indexOf(QStringLiteral("--open"));
    const QStringList paths = open > 0 && open + 1 < args.size() ? QStringList{QDir(args[open + 1]).absolutePath()}
                                                                 : openArguments(first, tmp.path());
    w.openPaths(paths, options);
    SlicesCtrl *p = w.sCtrls.first();
    if (!QTest::qWaitFor([&w, p] { return p->hasData() && w.scale != 1.0; }, 60000))
        return 1;
    w.waitForPicture();
    QApplication::processEvents();
    if (!w.grab().save(args[1]))
        return 1;
    return 0;
}
