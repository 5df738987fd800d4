// Configuration files with "INCLUDE": the input is cut at NUL bytes into up
// to four files a.cfg, b.cfg, c.cfg and d.cfg in a scratch folder that is
// the current directory, so that they can include each other (and
// themselves) by name. a.cfg is read; its first line also serves as a
// command line.

#include "app/cfgstore.h"

#include "fuzzsupport.h"

#include <QByteArrayList>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QTemporaryDir &dir = fuzz::scratch();
    static const bool entered = QDir::setCurrent(dir.path());
    FUZZ_CHECK(entered);

    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArrayList parts = input.split('\0');
    const char *names[] = {"a.cfg", "b.cfg", "c.cfg", "d.cfg"};
    for (int i = 0; i < 4; ++i) {
        QFile f(QString::fromLatin1(names[i]));
        if (i < parts.size()) {
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(parts[i]);
        } else {
            f.remove();
        }
    }

    const QByteArrayList words = parts.value(0).split('\n').value(0).split(' ');
    std::vector<const char *> argv{"Norv"};
    for (const QByteArray &w : words)
        argv.push_back(w.constData());
    CfgStore store;
    store.parseCommandLine(int(argv.size()), argv.data());
    const int fromCommandLine = store.size();
    FUZZ_CHECK(store.readFile(QStringLiteral("a.cfg")));
    FUZZ_CHECK(store.size() >= fromCommandLine);
    // Lookups agree between the exact and the folded table.
    for (const QByteArray &w : words) {
        const QString key = QString::fromUtf8(w);
        if (store.hasKey(key))
            FUZZ_CHECK(store.hasKeyNoCase(key));
    }
    return 0;
}
