// A seeded random user of the real window: drops stacks of every kind
// (and broken files) onto panels and the picture, drags with every button,
// modifier and band, wheels in bursts, presses the view keys, types
// numbers and garbage into every field, toggles every box, moves the
// sliders, stops loads, adds panels, sets the picture size from 1 to 4096,
// copies the picture and uses the histogram menu, with short waits in
// between. After every action the invariants are checked; at the end every
// load must end, the last picture must equal what norv-render draws for
// the window's final settings, and the window must close quickly.
//
//   tst_monkey [--seed N] [--actions N] [--seconds S] [--bound S] [QTest options]
//
// --bound: the seconds an action may keep the event loop (default 30).
//
// A failure prints the seed and the actions that led to it, so that the
// same run can be replayed exactly.

#include "app/rendercommand.h"
#include "controls/slicesctrl.h"
#include "data/phantom.h"
#include "view/dozode.h"
#include "widgetevents.h"
#include "windowcommand.h"
#include "data/tifffixtures.h"
#include "widgets/dispa.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMimeData>
#include <QRandomGenerator>
#include <QHash>
#include <QSet>

#include <array>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>

using namespace windowcommand;

namespace {

struct MonkeyOptions
{
    quint32 seed = 1;
    int actions = 300;
    double seconds = 0; // 0: no time limit
    // Control must come back to the event loop within this after an
    // action; sanitizer builds, many times slower, give more.
#ifdef NORV_MONKEY_BOUND
    double boundSeconds = NORV_MONKEY_BOUND;
#else
    double boundSeconds = 30;
#endif
};
MonkeyOptions options;

// Panels beyond this come only from the user's own clicks: drops onto the
// picture then go to a panel (each panel's set is drawn at every change).
constexpr int ManyPanels = 6;

bool dropOn(QWidget *w, const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls.append(QUrl::fromLocalFile(p));
    return events::drop(w, urls);
}

} // namespace

class TestMonkey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void randomUser();

private:
    QTemporaryDir tmp;
    QStringList folders; // stacks to drop whole
    QStringList files;   // single files to drop
    QStringList actions; // what was done, for the replay
    // Panels into whose number fields a non-finite number was typed: their
    // fields may read as such from then on, as typed.
    QSet<const SlicesCtrl *> typedNonFinite;
    // Each panel's six number fields as read after the previous action.
    QHash<const SlicesCtrl *, std::array<double, 6>> previous;
    QRandomGenerator rng;
    DoZode *w = nullptr;

    // Each action draws the same count of numbers from the seed's
    // generator, whatever the window's state, so that a seed gives the same
    // list of actions on every run; an action's own choices come from a
    // generator of its own seeded from one of them.
    QRandomGenerator local;
    int pick(int n) { return int(local.bounded(quint32(n))); }
    template <typename T>
    const T &oneOf(const QList<T> &list) { return list.at(pick(int(list.size()))); }
    SlicesCtrl *panel() { return w->sCtrls.at(pick(int(w->sCtrls.size()))); }
    QString token();
    void act();
    bool check(QString &why);
    QStringList commandOf(const QString &listDir);
    void report(const QString &why);
};

void TestMonkey::initTestCase()
{
    QVERIFY(tmp.isValid());
    QString error;
    QVERIFY2(Phantom(20).write(tmp.filePath(QStringLiteral("phantom")), &error), qPrintable(error));
    for (const char *f : {"png", "range", "num"})
        folders << tmp.filePath(QStringLiteral("phantom/%1").arg(QLatin1String(f)));
    const QString shared = QStringLiteral(NORV_SHARED_DATA);
    for (const char *f : {"vhf-head-small/png", "vhf-head-small/range", "vhf-head-small/num", "vhf-head-small/dicom",
                          "broken"})
        if (QFileInfo(shared + QLatin1Char('/') + QLatin1String(f)).isDir())
            folders << shared + QLatin1Char('/') + QLatin1String(f);
    // The phantom at full depth: float TIFF slices of fractional values with
    // NaN outside a circle, and 16-bit grey PNG slices.
    const QDir floats(tmp.filePath(QStringLiteral("floats"))), png16(tmp.filePath(QStringLiteral("png16")));
    QVERIFY(floats.mkpath(QStringLiteral(".")) && png16.mkpath(QStringLiteral(".")));
    const QStringList greys = QDir(folders[0]).entryList(QDir::Files, QDir::Name);
    for (int k = 0; k < greys.size(); ++k) {
        const QImage grey(folders[0] + QLatin1Char('/') + greys[k]);
        QVERIFY(!grey.isNull());
        const int w = grey.width(), h = grey.height();
        const auto level = [&grey](int x, int y) { return qBlue(grey.pixel(x, y)); };
        QVERIFY(tiffs::writeTiff(floats.filePath(QStringLiteral("s%1.tif").arg(k, 3, 10, QLatin1Char('0'))),
                                 tiffs::Kind::F32, tiffs::TiffLayout(), w, h, [&](int x, int y) {
                                     const double r = std::hypot(x - w / 2.0, y - h / 2.0);
                                     return r > w * 0.48 ? std::numeric_limits<double>::quiet_NaN()
                                                         : level(x, y) * 0.0173 - 0.5 + x * 1e-4;
                                 }));
        QImage deep(w, h, QImage::Format_Grayscale16);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<quint16 *>(deep.scanLine(y))[x] = quint16(level(x, y) * 200 + (x + y) % 7);
        QVERIFY(deep.save(png16.filePath(QStringLiteral("s%1.png").arg(k, 3, 10, QLatin1Char('0'))), "PNG"));
    }
    folders << floats.path() << png16.path();
    if (folders.size() == 5)
        qInfo("the CT stacks are not beside this clone: the monkey drops the phantom only");
    // A mixed folder: slices of three kinds, a broken file, an empty one.
    const QDir mixed(tmp.filePath(QStringLiteral("mixed")));
    QVERIFY(mixed.mkpath(QStringLiteral(".")));
    QVERIFY(QFile::copy(folders[0] + QStringLiteral("/slice_003.png"), mixed.filePath(QStringLiteral("a.png"))));
    QVERIFY(QFile::copy(folders[1] + QStringLiteral("/slice_004.dat"), mixed.filePath(QStringLiteral("b.dat"))));
    QVERIFY(QFile::copy(folders[2] + QStringLiteral("/slice_005.dat"), mixed.filePath(QStringLiteral("c.dat"))));
    QFile empty(mixed.filePath(QStringLiteral("d.dat")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    folders << mixed.path();
    for (const QString &f : std::as_const(folders))
        for (const QString &name : QDir(f).entryList(QDir::Files, QDir::Name).mid(0, 4))
            files << f + QLatin1Char('/') + name;
    files << tmp.filePath(QStringLiteral("no such file"));
}

// What a user might type into a field.
QString TestMonkey::token()
{
    static const QStringList words{"0",   "1",    "-1",  "255", "40",   "100", "-0",   "1e308", "-1e308", "1e-300",
                                   "nan", "inf",  "-inf", "",   "abc", "1,5",  "2.5", "4096", "99999999999",
                                   "0.0001", " 7 ", "12abc", "-1000", "3000"};
    if (pick(4) == 0)
        return QString::number(local.generateDouble() * 400 - 100, 'g', 4);
    return oneOf(words);
}

void TestMonkey::act()
{
    std::array<quint32, 16> draws;
    rng.fillRange(draws.data(), draws.size());
    local = QRandomGenerator(draws.data(), qsizetype(draws.size()));
    DispA *disp = w->ui.dispA_;
    const auto at = [&](double fx, double fy) { return QPointF(fx * (disp->width() - 1), fy * (disp->height() - 1)); };
    const auto edge = [&]() { return pick(2) ? 0.02 + 0.1 * local.generateDouble() : 0.88 + 0.1 * local.generateDouble(); };
    const int kind = pick(100);
    if (kind < 10) {
        const bool onPicture = pick(3) == 0 && w->sCtrls.size() < ManyPanels;
        QStringList paths;
        if (pick(3))
            paths << oneOf(folders);
        else
            for (int k = 1 + pick(3); k > 0; --k)
                paths << oneOf(files);
        SlicesCtrl *p = panel();
        actions << QStringLiteral("drop %1 on %2").arg(paths.join(QLatin1Char('|')),
                                                        onPicture ? QStringLiteral("the picture")
                                                                  : QStringLiteral("panel %1").arg(w->sCtrls.indexOf(p)));
        dropOn(onPicture ? static_cast<QWidget *>(disp) : static_cast<QWidget *>(p), paths);
    } else if (kind < 25) {
        // A drag: from the middle or a band, with a button and a modifier.
        const Qt::MouseButton button = pick(3) ? Qt::LeftButton : Qt::RightButton;
        const Qt::KeyboardModifiers mods = pick(4) == 0 ? Qt::ShiftModifier : Qt::NoModifier;
        QPointF from;
        switch (pick(3)) {
        case 0: from = at(0.3 + 0.4 * local.generateDouble(), 0.3 + 0.4 * local.generateDouble()); break;
        case 1: from = at(edge(), local.generateDouble()); break;
        default: from = at(local.generateDouble(), edge()); break;
        }
        const int moves = 1 + pick(6);
        actions << QStringLiteral("drag button %1 mods %2 from %3,%4 in %5 moves")
                       .arg(int(button)).arg(int(mods)).arg(from.x()).arg(from.y()).arg(moves);
        events::press(disp, from, button, mods);
        QPointF p = from;
        for (int i = 0; i < moves; ++i) {
            p += QPointF((local.generateDouble() - 0.5) * disp->width() / 3, (local.generateDouble() - 0.5) * disp->height() / 3);
            events::move(disp, p, mods);
        }
        events::release(disp, p, button, mods);
    } else if (kind < 35) {
        const int steps = pick(3) ? 1 : 1 + pick(30);
        const int angle = pick(2) ? 120 : -120;
        actions << QStringLiteral("wheel %1 x %2").arg(steps).arg(angle);
        for (int i = 0; i < steps; ++i)
            events::wheel(disp, at(local.generateDouble(), local.generateDouble()), angle);
    } else if (kind < 43) {
        static const QList<int> keys{Qt::Key_Home, Qt::Key_Z,     Qt::Key_X,    Qt::Key_Y,    Qt::Key_Left,
                                     Qt::Key_Right, Qt::Key_Up,   Qt::Key_Down, Qt::Key_Plus, Qt::Key_Minus};
        const int key = oneOf(keys);
        const Qt::KeyboardModifiers mods = pick(3) == 0 ? Qt::ShiftModifier : Qt::NoModifier;
        actions << QStringLiteral("key %1 mods %2").arg(key).arg(int(mods));
        QTest::keyClick(disp, Qt::Key(key), mods);
    } else if (kind < 63) {
        // Typing into a field, finished with Enter or by leaving it.
        SlicesCtrl *p = panel();
        QList<QLineEdit *> edits{p->ui.rMinV_, p->ui.rMaxV_, p->ui.minTh_, p->ui.maxTh_, p->ui.minThPC_,
                                 p->ui.maxThPC_, p->ui.alpha_, p->slabEdit};
        QString text = token();
        QLineEdit *edit = oneOf(edits);
        if (pick(6) == 0) {
            edit = pick(2) ? w->ui.imgPixWidth_ : w->ui.imgPixHeight_;
            static const QStringList sizes{"1", "2", "33", "97", "128", "257", "4096", "0", "-5", "abc", "5000"};
            // The largest pictures are rare: every change draws them.
            text = pick(12) == 0 ? QStringLiteral("4096") : oneOf(sizes.mid(0, 6) + sizes.mid(7));
        }
        const bool enter = pick(4) != 0;
        actions << QStringLiteral("type '%1' into %2 of panel %3%4")
                       .arg(text, edit->objectName())
                       .arg(w->sCtrls.indexOf(p))
                       .arg(enter ? QString() : QStringLiteral(" and leave"));
        bool parsed = false;
        const double v = text.toDouble(&parsed);
        if (parsed && !std::isfinite(v) && edit != p->ui.alpha_ && edit != p->slabEdit)
            typedNonFinite.insert(p);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        if (enter)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            disp->setFocus();
    } else if (kind < 71) {
        SlicesCtrl *p = panel();
        QList<QCheckBox *> boxes{p->ui.showVolume_, p->ui.showCSection_, p->ui.showFrame_, p->ui.csFixDir_,
                                 p->smoothBox, p->ui.showB_, p->ui.showB2_, w->ui.linkCSection_};
        QCheckBox *box = oneOf(boxes);
        actions << QStringLiteral("toggle %1 of panel %2").arg(box->objectName()).arg(w->sCtrls.indexOf(p));
        if (box->isVisible())
            events::clickBox(box);
        else
            box->toggle();
    } else if (kind < 77) {
        SlicesCtrl *p = panel();
        const int v = pick(201) - 100;
        actions << QStringLiteral("slider of panel %1 to %2").arg(w->sCtrls.indexOf(p)).arg(v);
        p->ui.cSlider_->setValue(v);
    } else if (kind < 80) {
        SlicesCtrl *p = panel();
        actions << QStringLiteral("Esc on panel %1").arg(w->sCtrls.indexOf(p));
        QTest::keyClick(p, Qt::Key_Escape);
    } else if (kind < 83) {
        if (w->sCtrls.size() < 4) {
            actions << QStringLiteral("add a panel");
            QTest::mouseClick(w->ui.addSliceSet_, Qt::LeftButton);
        }
    } else if (kind < 85) {
        actions << QStringLiteral("copy the picture");
        w->copyPicture();
    } else if (kind < 91) {
        // The histogram's menu, but never its dialog (the voxel size is
        // typed as the dialog would hand it over).
        SlicesCtrl *p = panel();
        QMenu *menu = p->showHistogramMenu(p->mapToGlobal(QPoint(5, 5)));
        if (!menu) {
            actions << QStringLiteral("histogram menu of panel %1: none").arg(w->sCtrls.indexOf(p));
            return;
        }
        QList<QAction *> entries;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                entries << a;
        QAction *a = oneOf(entries);
        if (QMenu *sub = a->menu()) {
            // A projection or a colour map (never the .lut file dialog).
            QList<QAction *> choices;
            for (QAction *c : sub->actions())
                if (!c->isSeparator() && !c->text().endsWith(QLatin1String("...")))
                    choices << c;
            a = oneOf(choices);
        }
        const QString name = a->text();
        actions << QStringLiteral("histogram menu of panel %1: %2").arg(w->sCtrls.indexOf(p)).arg(name);
        if (name.startsWith(QLatin1String("Voxel"))) {
            menu->close();
            static const QStringList texts{"1,1,1", "0.7, 0.7, 2.5", "0,1,1", "1e-300,1,1", "abc", "2,2", "1e300,1,1"};
            p->setSpacingText(oneOf(texts));
        } else {
            a->trigger();
            menu->close();
        }
    } else {
        const int ms = pick(3) ? pick(20) : pick(300);
        actions << QStringLiteral("wait %1 ms").arg(ms);
        QTest::qWait(ms);
    }
}

bool TestMonkey::check(QString &why)
{
    for (SlicesCtrl *p : std::as_const(w->sCtrls)) {
        const double fields[] = {p->rMinV(), p->rMaxV(), p->minTh(), p->maxTh(), p->minThPC(), p->maxThPC()};
        // An empty colour range makes percentages infinite or not numbers,
        // as the panel is specified to write them; so does a colour range
        // whose width is beyond the doubles, and what the user typed.
        const double width = p->rMaxV() - p->rMinV();
        const bool mayBeNonFinite = !(width != 0) || !std::isfinite(width) || typedNonFinite.contains(p);
        const auto before = previous.find(p);
        // A threshold that was not a number before spreads to its other
        // form when the panel recomputes it (after a load, say).
        bool tainted = false;
        if (before != previous.end()) {
            for (const double f : *before)
                tainted = tainted || !std::isfinite(f);
            // The colour range may have been empty when the action began
            // (a load that ended during it then gave it its width).
            tainted = tainted || !((*before)[1] - (*before)[0] != 0);
        }
        for (int i = 0; i < 6; ++i) {
            const double f = fields[i];
            const bool kept = before != previous.end()
                              && (std::isnan(f) ? std::isnan((*before)[size_t(i)]) : f == (*before)[size_t(i)]);
            if (!std::isfinite(f) && !mayBeNonFinite && !kept && !tainted) {
                why = QStringLiteral("panel %1: field %2 reads as %3 (fields %4 %5 %6 %7 %8 %9, before %10 %11 %12 %13 %14 %15)")
                          .arg(w->sCtrls.indexOf(p))
                          .arg(i)
                          .arg(f)
                          .arg(p->ui.rMinV_->text(), p->ui.rMaxV_->text(), p->ui.minTh_->text(), p->ui.maxTh_->text(),
                               p->ui.minThPC_->text(), p->ui.maxThPC_->text());
                if (before != previous.end())
                    for (const double b : *before)
                        why = why.arg(b);
                return false;
            }
        }
        previous[p] = {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
        if (!p->dataReady())
            continue;
        const SliceDatas &d = p->sliceDatas;
        for (const SliceData *s : d.slices)
            if (s->width != d.width || s->height != d.height) {
                why = QStringLiteral("panel %1: slices of different sizes").arg(w->sCtrls.indexOf(p));
                return false;
            }
        if (d.loaded) {
            // Every cell is counted but those that are not finite.
            qint64 counted = 0, cells = qint64(d.slices.size()) * d.width * d.height;
            for (int c : d.hist)
                counted += c;
            for (const SliceData *s : d.slices)
                cells -= s->uncounted;
            if (!(d.vmin <= d.vmax) || !d.histReady || counted != cells) {
                why = QStringLiteral("panel %1: range %2..%3, histogram %4 of %5 cells")
                          .arg(w->sCtrls.indexOf(p))
                          .arg(d.vmin)
                          .arg(d.vmax)
                          .arg(counted)
                          .arg(cells);
                return false;
            }
        }
    }
    return true;
}

// The command line that draws what the window shows, with each loaded
// panel's files written into a list.
QStringList TestMonkey::commandOf(const QString &listDir)
{
    QStringList lists;
    for (int k = 0; k < w->sCtrls.size(); ++k) {
        const SlicesCtrl *p = w->sCtrls[k];
        lists.append(QString());
        if (!p->hasData())
            continue;
        const QString list = QDir(listDir).filePath(QStringLiteral("set%1.txt").arg(k));
        QFile f(list);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(p->sliceDatas.sliceNames.join(QLatin1Char('\n')).toUtf8() + '\n');
        f.close();
        lists.last() = list;
    }
    return windowcommand::commandOf(*w, lists);
}

void TestMonkey::report(const QString &why)
{
    qWarning().noquote() << "monkey failed with --seed" << options.seed << "after" << actions.size()
                         << "actions:" << why;
    for (int i = 0; i < actions.size(); ++i)
        qWarning().noquote() << QStringLiteral("  %1: %2").arg(i + 1).arg(actions[i]);
}

void TestMonkey::randomUser()
{
    rng.seed(options.seed);
    qInfo("monkey: --seed %u --actions %d --seconds %g", options.seed, options.actions, options.seconds);
    auto window = std::make_unique<DoZode>(tmp.path());
    w = window.get();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QElapsedTimer total;
    total.start();
    int done = 0;
    for (; done < options.actions; ++done) {
        if (options.seconds > 0 && total.elapsed() > options.seconds * 1000)
            break;
        QElapsedTimer step;
        step.start();
        // Input is taken at once and the picture follows on its own thread:
        // three actions in four go on while it is drawn; every fourth waits
        // for it before and after, and checks it.
        const bool settled = done % 4 == 0;
        const qint64 pictureBefore = settled ? windowcommand::shown(*w).cacheKey() : 0;
        const QSize fieldsBefore(w->imgPixWidth(), w->imgPixHeight());
        act();
        QCoreApplication::processEvents();
        const qint64 ms = step.elapsed();
        QString why;
        if (ms > options.boundSeconds * 1000)
            why = QStringLiteral("the action took %1 ms").arg(ms);
        else
            check(why);
        // A picture drawn during the action has the size the fields said
        // (they take effect at the next change, so a size typed in this
        // very action may not be drawn yet).
        const QSize fieldsAfter(w->imgPixWidth(), w->imgPixHeight());
        const QImage &picture = settled ? windowcommand::shown(*w) : w->pImg;
        if (settled && why.isEmpty() && picture.cacheKey() != pictureBefore && !picture.isNull() && fieldsBefore == fieldsAfter
            && fieldsAfter.width() > 0 && fieldsAfter.height() > 0 && picture.size() != fieldsAfter)
            why = QStringLiteral("a picture of %1 x %2 drawn for fields of %3 x %4")
                      .arg(picture.width())
                      .arg(picture.height())
                      .arg(fieldsAfter.width())
                      .arg(fieldsAfter.height());
        if (!why.isEmpty()) {
            report(why);
            QFAIL(qPrintable(why));
        }
    }
    qInfo("monkey: %d actions in %.1f s, %.1f a second", done, total.elapsed() / 1000.0,
          done / std::max(0.001, total.elapsed() / 1000.0));

    // Every load ends; then the picture drawn for the final settings is
    // what norv-render draws for them.
    actions << QStringLiteral("(the end: loads finish, a last picture, close)");
    for (SlicesCtrl *p : std::as_const(w->sCtrls))
        if (!QTest::qWaitFor([p] { return p->dataReady(); }, 120000)) {
            report(QStringLiteral("a load did not end"));
            QFAIL("a load did not end");
        }
    QCoreApplication::processEvents();
    // A set whose load kept no slice may still have a size (its first file
    // fixed it, then was refused, or the load was stopped): the window
    // draws its flat box, which norv-render, taking no set without
    // slices, cannot. Its box is switched off, as a user would.
    for (SlicesCtrl *p : std::as_const(w->sCtrls))
        if (!p->hasData() && p->sliceDatas.width > 0 && p->sliceDatas.height > 0 && p->ui.showFrame_->isChecked()) {
            actions << QStringLiteral("(the box of panel %1, a set with a size and no slice, switched off)")
                           .arg(w->sCtrls.indexOf(p));
            events::clickBox(p->ui.showFrame_);
        }
    // A picture for the final settings (the size fields take effect at the
    // next change): a box toggled and back, as a user would.
    events::clickBox(w->sCtrls.first()->ui.showFrame_);
    events::clickBox(w->sCtrls.first()->ui.showFrame_);
    bool anyData = false;
    for (SlicesCtrl *p : std::as_const(w->sCtrls))
        anyData = anyData || p->hasData();
    if (anyData && w->imgPixWidth() > 0 && w->imgPixHeight() > 0) {
        const QStringList args = commandOf(tmp.path());
        RenderCommand cmd;
        QString error;
        if (!cmd.parse(args, error)) {
            report(QStringLiteral("norv-render refuses the window's settings: %1 (%2)").arg(error, args.join(u' ')));
            QFAIL("norv-render refuses the window's settings");
        }
        RenderJob job;
        QVERIFY2(job.load(cmd, error), qPrintable(error));
        if (job.render(cmd) != windowcommand::shown(*w)) {
            report(QStringLiteral("the last picture is not norv-render's: %1").arg(args.join(u' ')));
            QFAIL("the last picture is not norv-render's");
        }
    }
    QElapsedTimer closing;
    closing.start();
    w->close();
    window.reset();
    w = nullptr;
    const qint64 closeMs = closing.elapsed();
    if (closeMs > 2000) {
        report(QStringLiteral("closing took %1 ms").arg(closeMs));
        QFAIL("closing took too long");
    }
}

int main(int argc, char **argv)
{
    // The monkey's own arguments; the rest go to Qt Test.
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (i + 1 < argc && (a == "--seed" || a == "--actions" || a == "--seconds" || a == "--bound")) {
            const QByteArray v(argv[++i]);
            if (a == "--seed")
                options.seed = v.toUInt();
            else if (a == "--actions")
                options.actions = v.toInt();
            else if (a == "--bound")
                options.boundSeconds = v.toDouble();
            else
                options.seconds = v.toDouble();
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (options.seconds > 0 && options.actions == 300)
        options.actions = 1 << 30; // a time limit alone: as many as fit
    int restCount = int(rest.size());
    QApplication app(restCount, rest.data());
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestMonkey test;
    return QTest::qExec(&test, restCount, rest.data());
}

#include "tst_monkey.moc"
