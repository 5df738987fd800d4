/*
 * Keeps configuration entries from the command line and from files in two tables, and set() always
 * fills both: one keyed exactly as written, one keyed by the upper-cased key. init() first reads
 * options from argv, then picks a file name from those options and reads that file. Because later
 * assignments replace earlier ones, file entries override command-line entries with the same key.
 * readFile() follows INCLUDE lines recursively and tracks open files to stop loops. appendEntry()
 * stores an entry and also appends it to the file last read.
 */
#include "app/cfgstore.h"

#include "text/linetokenizer.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

CfgStore cfgStore;

void CfgStore::Table::set(const QString &key, const QString &value, const QString &rest, const QString &comment)
{
    // A repeated key keeps its first row, so keys stays in first-seen order and rowOf never needs
    // rebuilding.
    const qsizetype row = find(key);
    if (row >= 0) {
        // A later assignment replaces value and rest; the comment stays.
        values[row] = value;
        rests[row] = rest;
        return;
    }
    // The new row's index is the count taken before the appends, so rowOf and the four lists line
    // up.
    rowOf.insert(key, keys.size());
    keys.append(key);
    values.append(value);
    rests.append(rest);
    comments.append(comment);
}

void CfgStore::set(const QString &key, const QString &value, const QString &rest, const QString &comment)
{
    exact.set(key, value, rest, comment);
    // Keys differing only in case share one folded row, where the last set wins: after
    // set("Mode","x") and set("MODE","y"), value("Mode") is "x" but valueNoCase("mode") is "y".
    folded.set(key.toUpper(), value, rest, comment);
}

void CfgStore::init(int argc, const char *const *argv, bool readNow, const QString &defaultName,
                    const QStringList &nameOptions)
{
    parseCommandLine(argc, argv);
    fileName.clear();
    QString name = defaultName;
    // Each name option is looked up ignoring case. A later option found on the command line
    // replaces the name from an earlier one or from the default.
    for (const QString &option : nameOptions)
        name = valueNoCase(option, name);
    if (readNow && !name.isEmpty())
        readFile(name);
}

void CfgStore::parseCommandLine(int argc, const char *const *argv)
{
    if (!argv)
        return;
    const auto isOption = [](const QString &a) { return a.startsWith(u'-'); };
    int i = 0;
    while (i < argc) {
        // Words before the first option, such as argv[0], are skipped. A null entry reads as an
        // empty string.
        const QString arg = argv[i] ? QString::fromUtf8(argv[i]) : QString();
        ++i;
        if (!isOption(arg))
            continue;
        // Every word up to the next one starting with '-' belongs to this option: "-f a b" stores
        // key "-f", value "a" and rest "a b". An option with nothing after it gets an empty value
        // and rest.
        QStringList following;
        while (i < argc) {
            const QString next = argv[i] ? QString::fromUtf8(argv[i]) : QString();
            if (isOption(next))
                break;
            following.append(next);
            ++i;
        }
        set(arg, following.value(0), following.join(u' '), QString());
    }
}

bool CfgStore::readFile(const QString &name)
{
    // A file that includes itself, directly or through others, would
    // otherwise be read without end.
    const QString canonical = QFileInfo(name).canonicalFilePath();
    // Depth is the count of files open at once, so the 33rd nested include is refused. A name that
    // can't be canonicalised skips the loop check and falls through to the open.
    if ((!canonical.isEmpty() && openFiles.contains(canonical)) || openFiles.size() >= MaxIncludeDepth) {
        qDebug().nospace() << "Config file already being read, include skipped : " << name;
        return false;
    }

    fileName = name;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug().nospace() << "Can't open config file : " << name;
        fileName.clear();
        return false;
    }

    openFiles.append(canonical);
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = stripComment(in.readLine());
        if (isBlankLine(line))
            continue;
        QString key;
        QString value;
        // The value is taken from the text left after the key, and that same text is stored as
        // rest, unchanged.
        const QString rest = takeItem(line, key);
        takeItem(rest, value);
        // INCLUDE matches in any letter case. Its value names a file that is read in place of the
        // line, and a failed include is only logged.
        if (key.toUpper() == QLatin1String("INCLUDE"))
            readFile(value);
        else
            set(key, value, rest, QString());
    }
    // Popped only after a successful open, which is the only path that pushed.
    openFiles.removeLast();
    file.close();
    return true;
}

void CfgStore::appendEntry(const QString &key, const QString &value, const QString &rest, const QString &comment)
{
    set(key, value, rest, comment);
    // With no file read, or after a failed open, the entry stays in memory only. A failed append
    // is silent.
    if (fileName.isEmpty())
        return;
    QFile file(fileName);
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    // One multi-argument arg(): a "%1" inside a key or value stays as written.
    out << QStringLiteral("%1\t%2 %3\t # %4\n").arg(key, value, rest, comment);
}

QString CfgStore::value(const QString &key, const QString &def) const
{
    const qsizetype row = exact.find(key);
    return row >= 0 ? exact.values.at(row) : def;
}

QString CfgStore::valueNoCase(const QString &key, const QString &def) const
{
    const qsizetype row = folded.find(key.toUpper());
    return row >= 0 ? folded.values.at(row) : def;
}

bool CfgStore::hasKey(const QString &key) const
{
    return exact.find(key) >= 0;
}

bool CfgStore::hasKeyNoCase(const QString &key) const
{
    return folded.find(key.toUpper()) >= 0;
}

QString CfgStore::rest(const QString &key) const
{
    const qsizetype row = exact.find(key);
    return row >= 0 ? exact.rests.at(row) : QString();
}

QString CfgStore::comment(const QString &key) const
{
    const qsizetype row = exact.find(key);
    return row >= 0 ? exact.comments.at(row) : QString();
}

int CfgStore::size() const
{
    // Counts exact keys, so "Mode" and "MODE" are two entries here.
    return int(exact.keys.size());
}
