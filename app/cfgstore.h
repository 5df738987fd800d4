#ifndef NORV_CFGSTORE_H
#define NORV_CFGSTORE_H

#include <QHash>
#include <QString>
#include <QStringList>

// A text-valued key table filled from the command line and from
// configuration files. Every key is kept twice: exactly as written, and
// upper-cased in a folded table where keys differing only in letter case
// share one row. Lookups return the value field only.
class CfgStore
{
public:
    // Bound on nested "INCLUDE" reads, on top of the guard against
    // re-reading a file that is still open.
    static constexpr int MaxIncludeDepth = 32;

    void init(int argc, const char *const *argv, bool readNow, const QString &defaultName,
              const QStringList &nameOptions);
    void parseCommandLine(int argc, const char *const *argv);
    bool readFile(const QString &name);

    void set(const QString &key, const QString &value, const QString &rest, const QString &comment);
    void appendEntry(const QString &key, const QString &value, const QString &rest, const QString &comment);

    QString value(const QString &key, const QString &def) const;
    QString valueNoCase(const QString &key, const QString &def) const;
    bool hasKey(const QString &key) const;
    bool hasKeyNoCase(const QString &key) const;

    // Full entries, for callers that need more than the value.
    QString rest(const QString &key) const;
    QString comment(const QString &key) const;
    int size() const;

    QString fileName;

private:
    // Rows in the order keys were first seen; the index finds a key's row
    // without a scan, so a long file reads in linear time.
    struct Table
    {
        QStringList keys, values, rests, comments;
        QHash<QString, qsizetype> rowOf;
        void set(const QString &key, const QString &value, const QString &rest, const QString &comment);
        qsizetype find(const QString &key) const { return rowOf.value(key, -1); }
    };

    Table exact;
    Table folded;
    // Canonical paths of the files being read, outermost first.
    QStringList openFiles;
};

// The process-wide store, filled once at start-up.
extern CfgStore cfgStore;

#endif
