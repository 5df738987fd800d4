// The line tokenizer and the text helpers on any text: they return, read
// nothing past the end, and keep the properties their callers rely on.

#include "text/linetokenizer.h"
#include "text/textfields.h"

#include "fuzzsupport.h"

#include <cstddef>
#include <cstdint>

namespace {

// Runs every helper on one line and checks only properties that must hold for any input, such as
// results no longer than the line; a failed FUZZ_CHECK aborts so libFuzzer keeps the input.
void exercise(const QString &line)
{
    QString item;
    const QString rest = takeItem(line, item);
    FUZZ_CHECK(item.size() + rest.size() <= line.size());

    QString comment;
    const QString body = splitComment(line, comment);
    FUZZ_CHECK(body.size() <= line.size());
    FUZZ_CHECK(stripComment(line) == body);
    QString copy = line;
    takeComment(copy);
    FUZZ_CHECK(copy == body);
    isBlankLine(line);

    const QStringList items = splitItems(line);
    for (const QString &i : items)
        FUZZ_CHECK(!i.isEmpty());
    const QString prefix = line.left(3);
    FUZZ_CHECK(startsWithText(line, prefix));
    QStringList matched;
    // line.left(3) is a prefix of the line by construction, so with a minimum of 0 items
    // matchItems must succeed and give the same list as itemsAfter.
    FUZZ_CHECK(matchItems(line, matched, 0, prefix));
    FUZZ_CHECK(matched == itemsAfter(line, prefix));
    copy = line;
    if (cutContinuation(copy))
        FUZZ_CHECK(copy.size() < line.size());

    joinQuoted(items);

    // Comma-separated fields: every step consumes text, so a loop ends.
    QString field;
    // A field that consumed nothing would loop forever; the size check turns that into an abort
    // instead of a hang.
    for (QString r = line; !r.isEmpty();) {
        const QString next = takeCsvField(r, field);
        FUZZ_CHECK(next.size() < r.size());
        r = next;
    }
    for (QString r = line; !r.isEmpty();) {
        const QString next = takeCsvFieldLoose(r, field);
        FUZZ_CHECK(next.size() < r.size());
        r = next;
    }
    // A quoted field reads back as the text it was made from.
    takeCsvField(csvQuote(line) + QStringLiteral(",tail"), field);
    FUZZ_CHECK(field == line);
    FUZZ_CHECK(quoted(line).size() >= line.size() + 2);
    commaQuoted(line);

    const bool real = isRealText(line);
    if (isDigitText(line))
        FUZZ_CHECK(isIntText(line));
    if (isIntText(line) && !line.contains(u'.'))
        FUZZ_CHECK(real);

    takeField(line, line.left(2), field, line.mid(2, 1));
    takeField(line, line.left(1), field, QStringLiteral(", "));
    groupThousands(line);

    // n ranges from -50 to 249 as the remainder is 0 to 299; e.g. 'A' (65) gives 15, and negative
    // values check that padding and repeatChar clamp to zero.
    const int n = line.isEmpty() ? 0 : int(line.at(0).unicode() % 300) - 50;
    FUZZ_CHECK(spaces(n).size() <= BlankPoolSize);
    FUZZ_CHECK(padRight(line, n).size() <= qMax<qsizetype>(line.size(), n));
    FUZZ_CHECK(repeatChar(n, u'x').size() == qMax(n, 0));
    FUZZ_CHECK(padRightWith(line, n, u'.').size() == qMax<qsizetype>(line.size(), n));
    FUZZ_CHECK(padLeftWith(line, n, u'.').size() == qMax<qsizetype>(line.size(), n));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Creates the application object and the quiet message handler once, so the tokenizer's
    // bad-quoting debug lines are dropped.
    fuzz::scratch();
    exercise(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    // An even-sized input is also read as raw UTF-16 code units, which can reach lone surrogates
    // that UTF-8 decoding would replace.
    if (size % 2 == 0)
        exercise(QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2)));
    return 0;
}
