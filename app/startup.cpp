/*
 * Turns the command line, the configuration file and the environment into start-up decisions, then
 * carries them out in runNorv. The helpers take a CfgStore or an argument list, so each decision
 * can be checked on its own. runNorv answers help and version first, then checks for a display,
 * both before any QApplication exists. It then picks the working directory and has the shared
 * cfgStore read its file. After that it applies the memory limit and translation and shows the
 * window. Work asked for on the command line is deferred to a zero-delay timer so it runs once the
 * event loop starts.
 */
#include "app/startup.h"

#include "app/cfgstore.h"
#include "app/rendercommand.h"
#include "data/slicebudget.h"
#include "view/dozode.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QTranslator>

#include <cmath>
#include <cstdio>

// Each later key overrides the earlier one, so with "-c a.cfg -config b.cfg" the result is b.cfg;
// with neither, config.cfg.
QString configFileName(const CfgStore &store)
{
    QString name = QStringLiteral("config.cfg");
    name = store.valueNoCase(QStringLiteral("-c"), name);
    name = store.valueNoCase(QStringLiteral("-config"), name);
    return name;
}

QString executableBaseName(const QString &arg0)
{
    return QFileInfo(arg0).baseName();
}

// The current directory is the fallback, then DataRoot from the store. -d replaces it only when
// the key is present at all.
QString decideDataRoot(const CfgStore &store, const QString &currentDir)
{
    QString root = store.value(QStringLiteral("DataRoot"), currentDir);
    if (store.hasKey(QStringLiteral("-d")))
        root = store.value(QStringLiteral("-d"), root);
    return root;
}

// Japanese is the default. A lang value makes it English only when it equals English ignoring
// case, so lang=french stays Japanese. An executable named exactly Norve or Norvj then overrides
// lang. Last, -j forces Japanese and -e forces English unless -j is also given. With lang=English,
// exe Norvj and no flags, the result is Japanese.
bool decideJapanese(const CfgStore &store, const QString &exeBaseName)
{
    bool japanese = true;
    if (store.hasKeyNoCase(QStringLiteral("lang"))) {
        const QString lang = store.valueNoCase(QStringLiteral("lang"), QString());
        japanese = lang.compare(QLatin1String("Japanese"), Qt::CaseInsensitive) == 0
                   || lang.compare(QLatin1String("English"), Qt::CaseInsensitive) != 0;
    }

    const QString stem = QStringLiteral("Norv");
    if (exeBaseName.startsWith(stem) && exeBaseName.size() == stem.size() + 1) {
        const QChar last = exeBaseName.back();
        if (last == u'e')
            japanese = false;
        else if (last == u'j')
            japanese = true;
    }

    return store.hasKey(QStringLiteral("-j")) || (!store.hasKey(QStringLiteral("-e")) && japanese);
}

// The value must be a positive decimal below 2^40 MB, so the shift by 20 (times 1048576) stays
// below 2^60 and cannot overflow qint64. For example, 512 gives 536870912 bytes. Text, zero or
// negative values give 0.
qint64 configuredMemoryLimit(const CfgStore &store)
{
    bool ok = false;
    const qint64 mb = store.valueNoCase(QStringLiteral("MemoryLimitMB"), QString()).toLongLong(&ok, 10);
    return ok && mb > 0 && mb < (qint64(1) << 40) ? mb << 20 : 0;
}

// A zero limit leaves the slice budget's current limit untouched.
void applyMemoryLimit(const CfgStore &store)
{
    const qint64 bytes = configuredMemoryLimit(store);
    if (bytes > 0)
        SliceBudget::instance().setLimit(bytes);
}

QString norvUsage()
{
    return QStringLiteral(
        "usage: Norv [options]\n"
        "A viewer for stacks of CT slices: DICOM series, TIFF, PNG or other images, and two text formats.\n"
        "\n"
        "  -open PATH [PATH...]  open each path as a slice set in a panel of its own: a folder\n"
        "                        (its files in name order), a slice file, or a list of slice files\n"
        "  -reduce N | auto      open them reduced by N (2 to 8) on every axis, each cell the\n"
        "                        largest of a block of N x N x N; auto: the smallest N (1 if none\n"
        "                        is needed) whose set fits the memory limit\n"
        "  -reduce-mean          with -reduce: the mean of each block instead\n"
        "  -crop X0:X1,Y0:Y1,Z0:Z1  draw only these cells of each set (columns, rows, slices\n"
        "                        from 0, in the files' cells)\n"
        "  -section N            show the cross-section at N (-100..100)\n"
        "  -projection max | min | mean  what each ray shows: its largest level (the default),\n"
        "                        its smallest level above the window's bottom, or the mean's\n"
        "  -colour-map NAME | FILE.lut  the volumes' colours: tint (the default), grey,\n"
        "                        inverted-grey, fire, ice, viridis, magma, inferno, plasma,\n"
        "                        cividis, or an ImageJ colour table\n"
        "  -pc LO:HI             the thresholds in percent of the colour range\n"
        "                        (the view is fitted to the sets once they have loaded)\n"
        "  -turn DX,DY           start with the view turned as by a drag of DX, DY of the display\n"
        "  -size W[xH] | display the picture's size in pixels (W x W without H), or the display's\n"
        "  -d DIR                the data root, where the file dialogs open first\n"
        "  -c FILE, -config FILE another configuration file\n"
        "  -e, -j                English or Japanese interface (Japanese is the default)\n"
        "  -h, -help, --help     this text\n"
        "  --version             the version\n"
        "\n"
        "Norv reads config.cfg beside the program if it is there (a build folder), else\n"
        "$XDG_CONFIG_HOME/norv/config.cfg (~/.config/norv/config.cfg); keys DataRoot, lang,\n"
        "MemoryLimitMB.");
}

// True for a layout such as /usr/bin beside an existing /usr/share/norv directory.
bool isInstalledLayout(const QString &appDir)
{
    const QDir dir(appDir);
    return dir.dirName() == QLatin1String("bin") && QFileInfo(dir.filePath(QStringLiteral("../share/norv"))).isDir();
}

// An empty or relative XDG_CONFIG_HOME falls back to the home directory's .config.
QString userConfigFile()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base directory rules take an absolute path only.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/norv/config.cfg");
}

// Several -open options accumulate. Each collects the following arguments until one starts with
// '-', so a path starting with '-' cannot be given. For example, "-open a b -turn 1,2" from
// /home/u gives /home/u/a and /home/u/b, with cleanPath removing any "." or "..".
QStringList openArguments(const QStringList &args, const QString &startDir)
{
    QStringList paths;
    const QDir start(startDir);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] != QLatin1String("-open"))
            continue;
        // As the store reads an option: the arguments up to the next option.
        while (i + 1 < args.size() && !args[i + 1].startsWith(u'-'))
            paths.append(QDir::cleanPath(start.absoluteFilePath(args[++i])));
    }
    return paths;
}

// Only the first exact "-reduce" counts; "-reduce-mean" is a different string and is not matched
// by indexOf. A missing value or a number outside 1..MaxFactor returns false, with mean possibly
// already set.
bool reduceArgument(const QStringList &args, Reduction &reduction)
{
    reduction = Reduction();
    reduction.mean = args.contains(QStringLiteral("-reduce-mean"));
    const qsizetype at = args.indexOf(QStringLiteral("-reduce"));
    if (at < 0)
        return true;
    if (at + 1 >= args.size())
        return false;
    const QString &v = args[at + 1];
    if (v == QLatin1String("auto")) {
        reduction.fit = true;
        return true;
    }
    bool ok = false;
    const int n = v.toInt(&ok, 10);
    if (!ok || n < 1 || n > Reduction::MaxFactor)
        return false;
    reduction.factor = n;
    return true;
}

// Options are parsed independently. A bad value appends one problem line and leaves that field at
// its default, so one mistake never discards the others.
OpenOptions openOptionsOf(const QStringList &args, QStringList &problems)
{
    OpenOptions options;
    if (!reduceArgument(args, options.reduction)) {
        options.reduction = Reduction();
        problems.append(QStringLiteral("-reduce takes a whole number 1..8 or auto; the sets open as they are"));
    }
    // The value after an option, when there is one.
    const auto valueOf = [&args](const char *option, QString &v) {
        // Only the first occurrence counts. An option given last gets an empty value, which then
        // fails its own parser and reports a problem.
        const qsizetype at = args.indexOf(QLatin1String(option));
        if (at < 0)
            return false;
        v = at + 1 < args.size() ? args[at + 1] : QString();
        return true;
    };
    QString v;
    if (valueOf("-crop", v)) {
        CropBox box;
        if (cropBoxOf(v, box))
            options.crop = box;
        else
            problems.append(QStringLiteral("-crop takes X0:X1,Y0:Y1,Z0:Z1 (whole cells from 0, each first at most "
                                           "its last); the sets open whole"));
    }
    if (valueOf("-section", v)) {
        bool ok = false;
        const int n = v.toInt(&ok, 10);
        if (ok && n >= -100 && n <= 100)
            options.section = n;
        else
            problems.append(QStringLiteral("-section takes a whole number -100..100; the sets open without the cut"));
    }
    if (valueOf("-projection", v)) {
        Projection p;
        if (projectionOf(v, p))
            options.projection = p;
        else
            problems.append(QStringLiteral("-projection takes max, min or mean; the sets open with the maximum"));
    }
    // The -colour-map spelling is looked up first; -color-map is used only when it is absent.
    if (valueOf("-colour-map", v) || valueOf("-color-map", v)) {
        ColourMap map;
        QString why;
        if (colourMapOf(v, map, why))
            options.colourMap = map;
        else
            problems.append(QStringLiteral("-colour-map: %1; the sets open with the tint").arg(why));
    }
    // Exactly one colon and two finite numbers are required: "5:95" gives (5, 95), while "5" or
    // "inf:90" are reported.
    if (valueOf("-pc", v)) {
        const QStringList ends = v.split(u':');
        bool okLo = false, okHi = false;
        const double lo = ends.size() == 2 ? ends[0].toDouble(&okLo) : 0;
        const double hi = ends.size() == 2 ? ends[1].toDouble(&okHi) : 0;
        if (okLo && okHi && std::isfinite(lo) && std::isfinite(hi))
            options.window = std::make_pair(lo, hi);
        else
            problems.append(QStringLiteral("-pc takes two numbers LO:HI; the sets open at the full range"));
    }
    return options;
}

// Any one of the three variables, or a -platform argument for Qt, is enough to return an empty
// string.
QString missingDisplay(const QStringList &args, bool display, bool wayland, bool platform)
{
    if (display || wayland || platform || args.contains(QStringLiteral("-platform")))
        return QString();
    return QStringLiteral("Norv: no display to open: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are all unset; "
                          "to run without a display, set QT_QPA_PLATFORM=offscreen");
}

// The value is split on a comma into exactly two parts, each trimmed, so "3, -4" parses. On false,
// dx and dy may already be partly written.
bool turnArgument(const QStringList &args, double &dx, double &dy)
{
    const qsizetype at = args.indexOf(QStringLiteral("-turn"));
    if (at < 0 || at + 1 >= args.size())
        return false;
    const QStringList parts = args[at + 1].split(u',');
    bool okX = false, okY = false;
    if (parts.size() == 2) {
        dx = parts[0].trimmed().toDouble(&okX);
        dy = parts[1].trimmed().toDouble(&okY);
    }
    return okX && okY && std::isfinite(dx) && std::isfinite(dy);
}

// "800" gives 800 x 800, because a single side counts its height as parsed. "800x600" gives two
// sides. "1x2x3" gets width 0 and fails. A missing value splits into one empty part, fails toInt
// and is reported.
std::optional<StartSize> sizeArgument(const QStringList &args, QStringList &problems)
{
    const qsizetype at = args.indexOf(QStringLiteral("-size"));
    if (at < 0)
        return std::nullopt;
    const QString v = at + 1 < args.size() ? args[at + 1] : QString();
    StartSize size;
    if (v == QLatin1String("display")) {
        size.display = true;
        return size;
    }
    const QStringList sides = v.split(u'x');
    bool okW = false, okH = sides.size() == 1;
    size.width = sides.size() <= 2 ? sides[0].toInt(&okW, 10) : 0;
    size.height = sides.size() == 2 ? sides[1].toInt(&okH, 10) : size.width;
    const auto inRange = [](int side) { return side >= 1 && side <= MaxStartSide; };
    if (okW && okH && inRange(size.width) && inRange(size.height))
        return size;
    problems.append(QStringLiteral("-size takes W, WxH (1..%1 pixels) or display; the picture keeps its size")
                        .arg(MaxStartSide));
    return std::nullopt;
}

// The order matters. startDir is taken before the working directory changes, and options are read
// from app.arguments() only after QApplication has removed its own.
int runNorv(int &argc, char **argv)
{
    // Help and version answer alone, before any window system is asked for.
    for (int i = 1; i < argc; ++i) {
        // The first help or version flag wins and prints without needing any display.
        const QByteArray a(argv[i]);
        if (a == "-h" || a == "-help" || a == "--help") {
            std::fprintf(stdout, "%s\n", norvUsage().toLocal8Bit().constData());
            return 0;
        }
        if (a == "--version") {
            std::fprintf(stdout, "Norv %s\n", NORV_VERSION);
            return 0;
        }
    }

    {
        // Built from raw argv before QApplication exists, so a -platform argument is still visible
        // here.
        QStringList args;
        for (int i = 1; i < argc; ++i)
            args.append(QString::fromLocal8Bit(argv[i]));
        const QString missing = missingDisplay(args, !qEnvironmentVariableIsEmpty("DISPLAY"),
                                               !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                                               !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"));
        if (!missing.isEmpty()) {
            std::fprintf(stderr, "%s\n", missing.toLocal8Bit().constData());
            return 1;
        }
    }

    QApplication app(argc, argv);
    // Declared beside the application so it stays alive through exec while installed.
    QTranslator translator;

    // Every relative path later on (configuration file, included files) is
    // resolved against the program's own directory. An installed Norv
    // without a config.cfg beside it (a system folder such as /usr/bin)
    // reads the user's configuration instead, and stays in the folder it
    // was started in, so that relative paths on the command line mean what
    // the user meant.
    const QString startDir = QDir::currentPath();
    const QString appDir = QCoreApplication::applicationDirPath();
    // Only an installed layout without its own config.cfg keeps the start directory and uses the
    // user's configuration.
    const bool userConfig = isInstalledLayout(appDir) && !QFileInfo::exists(QDir(appDir).filePath(QStringLiteral("config.cfg")));
    if (!userConfig)
        QDir::setCurrent(appDir);

    // The application object has taken its own options out of argv.
    cfgStore.init(argc, argv, false, QStringLiteral("config.cfg"),
                  {QStringLiteral("-c"), QStringLiteral("-config")});

    // An explicit -c or -config still wins over the user configuration file.
    QString cfgName = configFileName(cfgStore);
    if (userConfig && !cfgStore.hasKeyNoCase(QStringLiteral("-c")) && !cfgStore.hasKeyNoCase(QStringLiteral("-config")))
        cfgName = userConfigFile();
    // A failed read is only logged; start-up continues with command-line keys and defaults.
    const bool readOk = cfgStore.readFile(cfgName);
    qDebug() << "read Ok" << readOk << cfgName;

    const QString exeBase = executableBaseName(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString());

    // The fallback is the working directory: appDir, unless the user configuration applies.
    const QString dataRoot = decideDataRoot(cfgStore, QDir::current().absolutePath());
    qDebug() << "data root" << dataRoot << cfgStore.value(QStringLiteral("DataRoot"), QStringLiteral("aa"));

    applyMemoryLimit(cfgStore);

    if (decideJapanese(cfgStore, exeBase)) {
        // If loading fails, no translator is installed and the interface stays untranslated.
        if (translator.load(QStringLiteral(":Norv_ja_JP"), QCoreApplication::applicationDirPath()))
            QCoreApplication::installTranslator(&translator);
    }

    DoZode window(dataRoot, nullptr);
    // The window's finishing signal ends the event loop, which makes exec return.
    QObject::connect(&window, &DoZode::finishing, &app, &QCoreApplication::quit);
    window.show();
    // Paths and a turn from the command line, once the window shows.
    const QStringList args = app.arguments();
    const QStringList paths = openArguments(args, startDir);
    double dx = 0, dy = 0;
    const bool turn = turnArgument(args, dx, dy);
    QStringList problems;
    const OpenOptions options = openOptionsOf(args, problems);
    const std::optional<StartSize> size = sizeArgument(args, problems);
    // Problems are printed but never stop start-up; the window opens with defaults for those
    // options.
    for (const QString &problem : std::as_const(problems))
        std::fprintf(stderr, "Norv: %s\n", problem.toLocal8Bit().constData());
    // The timer is armed only when there is something to do. Its lambda holds paths and options by
    // value, and the window by reference, which stays valid until exec returns.
    if (!paths.isEmpty() || turn || size) {
        QTimer::singleShot(0, &window, [&window, paths, turn, dx, dy, options, size] {
            // The size is applied first, then the turn, and the sets are opened last, so they load
            // into the final picture size and view.
            if (size && size->display)
                window.sizePictureToDisplay();
            else if (size)
                window.setPictureSize(size->width, size->height);
            if (turn)
                window.turnByDrag(dx, dy);
            if (!paths.isEmpty())
                window.openPaths(paths, options);
        });
    }
    return app.exec();
}
