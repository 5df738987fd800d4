// norv-phantom DIR [--size N] [--formats png,range,num]: writes the
// synthetic head phantom as PNG, range-format and numbered-format slices
// into DIR/png, DIR/range, DIR/num (all three unless --formats names some).

#include "data/phantom.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    QTextStream out(stdout);
    // The program's own name is dropped, so args holds only what was typed after it.
    const QStringList args = app.arguments().mid(1);
    const char *const usage = "usage: norv-phantom DIR [--size N] [--formats png,range,num]\n";
    // --help and --version are looked for anywhere on the line and answered before anything else
    // is checked.
    if (args.contains(QLatin1String("--help"))) {
        out << usage
            << "Writes the synthetic head phantom (N slices of N x N, default " << Phantom::DefaultSize
            << ") as PNG,\nrange-format and numbered-format slices into DIR/png, DIR/range and DIR/num.\n"
               "  --size N          2 to 2048\n"
               "  --formats LIST    some of png, range, num (default all three)\n"
               "  --help            this text\n"
               "  --version         the version\n";
        return 0;
    }
    if (args.contains(QLatin1String("--version"))) {
        out << "norv-phantom " NORV_VERSION "\n";
        return 0;
    }
    QString dir;
    int size = Phantom::DefaultSize;
    int formats = 0;
    // An option takes the next argument only when one follows. A "--size" last on the line is not
    // taken as an option, and because it starts with '-' it ends as unexpected.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--size") && i + 1 < args.size()) {
            bool ok = false;
            size = args[++i].toInt(&ok, 10);
            // toInt with ok rejects text such as "64x"; both ends, 2 and 2048, are accepted.
            if (!ok || size < 2 || size > 2048) {
                err << "norv-phantom: --size " << args[i] << " is not a whole number 2..2048\n";
                return 2;
            }
        } else if (args[i] == QLatin1String("--formats") && i + 1 < args.size()) {
            // The names are OR'ed together, so "png,png" is the same as "png"; the empty name left
            // by "png," is refused as unknown.
            for (const QString &f : args[++i].split(QLatin1Char(','))) {
                const int bit = f == QLatin1String("png") ? Phantom::Png
                                : f == QLatin1String("range") ? Phantom::Range
                                : f == QLatin1String("num") ? Phantom::Num
                                                              : 0;
                if (!bit) {
                    err << "norv-phantom: unknown format " << f << " (png, range, num)\n";
                    return 2;
                }
                formats |= bit;
            }
        } else if (dir.isEmpty() && !args[i].startsWith(QLatin1Char('-'))) {
            dir = args[i];
        } else {
            err << "norv-phantom: unexpected " << args[i] << '\n' << usage;
            return 2;
        }
    }
    if (dir.isEmpty()) {
        err << usage;
        return 2;
    }
    QString error;
    // A formats of 0, meaning no --formats was given, asks for every format.
    if (!Phantom(size).write(dir, &error, formats ? formats : int(Phantom::AllFormats))) {
        err << "norv-phantom: " << error << '\n';
        return 2;
    }
    return 0;
}
