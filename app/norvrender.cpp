// norv-render: the main window's picture of slice sets, drawn without a
// display and written as PNG. See the README for the options.

#include "app/rendercommand.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Set by Ctrl+C (or a polite kill): a movie being written is given up.
std::atomic<bool> interrupted{false};

extern "C" void interrupt(int)
{
    interrupted.store(true);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // What the loader and the image readers say of each file goes to the
    // debug log, kept quiet here: a set's one-line summary of what it left
    // out says enough. QT_LOGGING_RULES="default.debug=true" shows it all.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\nqt.gui.imageio*=false"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    // A progress line, rewritten in place, only for a person watching.
    std::function<void(int, int, int)> progress;
    if (isatty(fileno(stderr))) {
        progress = [](int set, int done, int total) {
            std::fprintf(stderr, "\rloading set %d: %d of %d files", set + 1, done, total);
            if (done == total)
                std::fputc('\n', stderr);
            std::fflush(stderr);
        };
    }
    std::signal(SIGINT, interrupt);
    std::signal(SIGTERM, interrupt);
    return runRenderCommand(app.arguments().mid(1), out, err, progress, &interrupted);
}
