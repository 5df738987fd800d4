#ifndef NORV_FUZZSUPPORT_H
#define NORV_FUZZSUPPORT_H

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

// What every fuzz target needs once: an application object as the program
// has, no debug chatter (the tokenizer reports bad quoting on every odd
// input), and a scratch folder that is the current directory.
namespace fuzz {

inline void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "fatal: %s\n", qPrintable(msg));
        std::abort();
    }
}

inline QTemporaryDir &scratch()
{
    static int argc = 1;
    static char name[] = "norv-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(app);
    static bool quiet = (qInstallMessageHandler(&quietMessages), true);
    Q_UNUSED(quiet);
    static QTemporaryDir dir;
    return dir;
}

// Stops the run the way a crash does, so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                                       \
    do {                                                                                                       \
        if (!(cond)) {                                                                                         \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                   \
            std::abort();                                                                                      \
        }                                                                                                      \
    } while (false)

} // namespace fuzz

#endif
