#include "text/linetokenizer.h"

#include <QDebug>

bool isItemSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

QString takeItem(const QString &line, QString &item)
{
    const qsizetype n = line.size();
    qsizetype start = 0;
    while (start < n && isItemSpace(line.at(start)))
        ++start;
    if (start == n) {
        item.clear();
        return QString();
    }

    if (line.at(start) == u'"') {
        const qsizetype close = line.indexOf(u'"', start + 1);
        if (close >= 0) {
            item = line.mid(start + 1, close - start - 1);
            return line.mid(close + 1);
        }
        qDebug().noquote()
            << QStringLiteral("In a line [%1] item is started from quote but not ended by quote").arg(line);
        item = line.mid(start + 1);
        return QString();
    }

    qsizetype end = start;
    while (end < n && !isItemSpace(line.at(end)))
        ++end;
    item = line.mid(start, end - start);
    if (item.endsWith(u'"')) {
        qDebug().noquote()
            << QStringLiteral("In a line [%1] item is started from not quote but ended by quote").arg(line);
    }
    return line.mid(end);
}

QString splitComment(const QString &line, QString &comment)
{
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // Single and double quotes share one flag: they are not paired.
        if (c == u'"' || c == u'\'') {
            inQuotes = !inQuotes;
        } else if (c == u'#' && !inQuotes) {
            comment = line.mid(i + 1);
            return line.left(i);
        }
    }
    return line;
}

QString stripComment(const QString &line)
{
    QString ignored;
    return splitComment(line, ignored);
}

QString takeComment(QString &line)
{
    QString comment;
    line = splitComment(line, comment);
    return comment;
}

bool isBlankLine(const QString &line)
{
    return stripComment(line).simplified().isEmpty();
}

QStringList splitItems(const QString &line)
{
    QStringList items;
    QString rest = line;
    QString item;
    while (!rest.isEmpty()) {
        rest = takeItem(rest, item);
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

bool startsWithText(const QString &line, const QString &prefix)
{
    return line.startsWith(prefix);
}

QStringList itemsAfter(const QString &line, const QString &prefix)
{
    QStringList items;
    QString rest = line.mid(prefix.size());
    QString item;
    while (!rest.isEmpty()) {
        rest = takeItem(rest, item);
        items.append(item);
    }
    return items;
}

bool matchItems(const QString &line, QStringList &items, int minCount, const QString &prefix)
{
    if (!startsWithText(line, prefix))
        return false;
    items = itemsAfter(line, prefix);
    return items.size() >= minCount;
}

bool cutContinuation(QString &line)
{
    qsizetype last = line.size() - 1;
    while (last >= 0 && isItemSpace(line.at(last)))
        --last;
    if (last < 0 || line.at(last) != u'\\')
        return false;
    line.truncate(last);
    return true;
}
