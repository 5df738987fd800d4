/*
 * Splits, quotes and tests short text fields and pads text for aligned output, using free
 * functions whose only shared state is a pool of blanks that spaces() and padRight() read. Each
 * take function cuts one field off the front of a line and returns the rest, so a caller loops on
 * that rest until it is empty.
 */
#include "text/textfields.h"

namespace {

// Built before main runs and read-only afterwards.
const QString blankPool(BlankPoolSize, u' ');

// ASCII 0 to 9 always count. Above ASCII, any character that Qt classes as a number counts too, so
// the number tests below accept more than Latin digits.
bool isDigitChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return true;
    return u > 0x7f && c.isNumber();
}

} // namespace

QString joinQuoted(const QStringList &items)
{
    QString out;
    for (const QString &item : items)
        out += u'"' + item + QStringLiteral("\" ");
    // simplified() drops the last item's trailing blank, but it also collapses any run of
    // whitespace inside an item to one space.
    return out.simplified();
}

QString takeCsvField(const QString &line, QString &field)
{
    if (line.isEmpty()) {
        field.clear();
        return QString();
    }
    if (line.at(0) == u',') {
        field.clear();
        return line.mid(1);
    }
    // For a quoted field, a doubled quote adds one quote and the first lone quote ends the field.
    // Anything between that quote and the next comma is dropped. Example: "a""b"x,c gives the
    // field a"b and the rest c.
    if (line.at(0) == u'"') {
        field.clear();
        qsizetype i = 1;
        const qsizetype n = line.size();
        while (i < n) {
            const QChar c = line.at(i);
            if (c == u'"') {
                if (i + 1 < n && line.at(i + 1) == u'"') {
                    field += u'"';
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            field += c;
            ++i;
        }
        const qsizetype comma = line.indexOf(u',', i);
        return comma < 0 ? QString() : line.mid(comma + 1);
    }
    const qsizetype comma = line.indexOf(u',');
    if (comma < 0) {
        field = line;
        return QString();
    }
    field = line.left(comma);
    return line.mid(comma + 1);
}

// A doubled quote toggles twice and adds nothing, so "a""b",c gives the field ab and the rest c.
// Commas between quotes stay in the field.
QString takeCsvFieldLoose(const QString &line, QString &field)
{
    field.clear();
    bool inQuotes = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'"')
            inQuotes = !inQuotes;
        else if (c == u',' && !inQuotes)
            return line.mid(i + 1);
        else
            field += c;
    }
    return QString();
}

// Quotes are doubled and the whole is wrapped, so takeCsvField reads it back. A comma alone only
// needs wrapping. Example: say "hi" becomes "say ""hi""".
QString csvQuote(const QString &text)
{
    if (text.isEmpty())
        return text;
    if (text.contains(u'"')) {
        QString doubled = text;
        doubled.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        return u'"' + doubled + u'"';
    }
    if (text.contains(u','))
        return u'"' + text + u'"';
    return text;
}

QString escapeQuotes(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\""), QStringLiteral("\\\""));
    return out;
}

QString quoted(const QString &text)
{
    return u'"' + escapeQuotes(text) + u'"';
}

QString commaQuoted(const QString &text)
{
    return u',' + quoted(text);
}

// An optional sign or a leading point comes first, then digits with at most one point in all. A
// point in first place counts toward that limit.
bool isRealText(const QString &text)
{
    const QString t = text.simplified();
    if (t.isEmpty())
        return false;
    const QChar first = t.at(0);
    if (!(first == u'-' || first == u'+' || first == u'.' || isDigitChar(first)))
        return false;
    int points = first == u'.' ? 1 : 0;
    for (qsizetype i = 1; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c == u'.') {
            if (++points > 1)
                return false;
        } else if (!isDigitChar(c)) {
            return false;
        }
    }
    return true;
}

bool isIntText(const QString &text)
{
    const QString t = text.simplified();
    if (t.isEmpty())
        return false;
    const QChar first = t.at(0);
    if (!(first == u'-' || first == u'+' || isDigitChar(first)))
        return false;
    for (qsizetype i = 1; i < t.size(); ++i) {
        if (!isDigitChar(t.at(i)))
            return false;
    }
    return true;
}

bool isDigitText(const QString &text)
{
    const QString t = text.simplified();
    if (t.isEmpty())
        return false;
    for (const QChar c : t) {
        if (!isDigitChar(c))
            return false;
    }
    return true;
}

QString takeField(const QString &line, const QString &label, QString &field, const QString &separator)
{
    const qsizetype at = line.indexOf(label);
    if (at < 0) {
        field.clear();
        return line;
    }
    qsizetype start = at + label.size();
    qsizetype end = line.size();
    // Only a one-character separator bounds the field: leading separators are skipped and the
    // field ends at the next one. Example: the line "size=  12 px" with label "size=" and
    // separator " " gives the field 12 and returns " px". Any other separator lets the field run
    // to the end of the line.
    if (separator.size() == 1) {
        const QChar sep = separator.at(0);
        while (start < line.size() && line.at(start) == sep)
            ++start;
        const qsizetype next = line.indexOf(sep, start);
        if (next >= 0)
            end = next;
    }
    field = line.mid(start, end - start);
    return line.mid(end);
}

QString groupThousands(const QString &text)
{
    QString out = text;
    qsizetype point = out.indexOf(u'.');
    if (point < 0)
        point = out.size();
    // Commas go in from the point leftward, rightmost first, so no insert shifts a position still
    // to come. Example: 1234567.89 gets a comma at 4, then at 1, giving 1,234,567.89.
    for (qsizetype at = point - 3; at > 0; at -= 3)
        out.insert(at, u',');
    return out;
}

QString spaces(int n)
{
    // The pool holds BlankPoolSize blanks, so no result, and no padding added by padRight, is
    // longer than that.
    if (n < 0 || n >= BlankPoolSize)
        return blankPool;
    return blankPool.left(n);
}

QString padRight(const QString &text, int width)
{
    if (text.size() >= width)
        return text;
    return text + spaces(int(width - text.size()));
}

QString repeatChar(int n, QChar ch)
{
    if (n <= 0)
        return QString();
    return QString(n, ch);
}

QString padRightWith(const QString &text, int width, QChar ch)
{
    // repeatChar gives nothing for a width at or below the text's size, so longer text comes back
    // unchanged.
    return text + repeatChar(int(width - text.size()), ch);
}

QString padLeftWith(const QString &text, int width, QChar ch)
{
    return repeatChar(int(width - text.size()), ch) + text;
}
