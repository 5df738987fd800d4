/*
 * Splits text lines into items and strips # comments. All splitting goes through takeItemFrom,
 * which works on positions in the unchanged line so that splitting stays linear. itemsFrom loops
 * it to the end of the line, and the public helpers wrap these two or splitComment.
 */
#include "text/linetokenizer.h"

#include <QDebug>

bool isItemSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

namespace {

// takeItem on the text of line from position from on, without copying that
// text: returns where the rest starts. Splitting a long line item by item
// stays linear in its length.
qsizetype takeItemFrom(const QString &line, qsizetype from, QString &item)
{
    const qsizetype n = line.size();
    qsizetype start = from;
    while (start < n && isItemSpace(line.at(start)))
        ++start;
    if (start == n) {
        item.clear();
        return n;
    }

    // A quoted item ends at the next double quote even when text follows it directly: in "a b"c
    // the item is a b and the rest starts at c.
    if (line.at(start) == u'"') {
        const qsizetype close = line.indexOf(u'"', start + 1);
        if (close >= 0) {
            item = line.mid(start + 1, close - start - 1);
            return close + 1;
        }
        qDebug().noquote() << QStringLiteral("In a line [%1] item is started from quote but not ended by quote")
                                  .arg(QStringView(line).mid(from));
        // An unclosed quote takes the rest of the line, without the opening quote, as the item.
        item = line.mid(start + 1);
        return n;
    }

    qsizetype end = start;
    while (end < n && !isItemSpace(line.at(end)))
        ++end;
    // An unquoted item keeps any quotes inside it; only a trailing quote is logged.
    item = line.mid(start, end - start);
    if (item.endsWith(u'"')) {
        qDebug().noquote() << QStringLiteral("In a line [%1] item is started from not quote but ended by quote")
                                  .arg(QStringView(line).mid(from));
    }
    return end;
}

// Every item of line from position from on, empty ones too when keepEmpty.
QStringList itemsFrom(const QString &line, qsizetype from, bool keepEmpty)
{
    QStringList items;
    QString item;
    qsizetype pos = from;
    // Every call moves pos forward, so the loop ends. Trailing white space gives one last empty
    // item, so "a " with keepEmpty yields "a" and "".
    while (pos < line.size()) {
        pos = takeItemFrom(line, pos, item);
        if (keepEmpty || !item.isEmpty())
            items.append(item);
    }
    return items;
}

} // namespace

QString takeItem(const QString &line, QString &item)
{
    // The returned rest keeps its leading white space.
    return line.mid(takeItemFrom(line, 0, item));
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
    // simplified() trims by QChar::isSpace, a wider set than isItemSpace, so a line of no-break
    // spaces counts as blank even though splitItems would return it as an item.
    return stripComment(line).simplified().isEmpty();
}

QStringList splitItems(const QString &line)
{
    return itemsFrom(line, 0, false);
}

bool startsWithText(const QString &line, const QString &prefix)
{
    return line.startsWith(prefix);
}

QStringList itemsAfter(const QString &line, const QString &prefix)
{
    // Skips prefix.size() characters whatever they are; matchItems checks the prefix before
    // calling this.
    return itemsFrom(line, prefix.size(), true);
}

bool matchItems(const QString &line, QStringList &items, int minCount, const QString &prefix)
{
    if (!startsWithText(line, prefix))
        return false;
    items = itemsAfter(line, prefix);
    // Empty items from itemsAfter count toward minCount.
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
