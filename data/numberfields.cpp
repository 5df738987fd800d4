#include "data/numberfields.h"

#include <QString>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

QString toQString(std::string_view field)
{
    return QString::fromUtf8(field.data(), qsizetype(field.size()));
}

// [-]digits[.digits][(e|E)[+|-]digits]: the shapes that std::from_chars and
// QString::toDouble read alike.
bool isPlainDecimal(std::string_view s)
{
    size_t i = 0;
    const size_t n = s.size();
    if (i < n && s[i] == '-')
        ++i;
    const size_t intStart = i;
    while (i < n && isDigit(s[i]))
        ++i;
    if (i == intStart)
        return false;
    if (i < n && s[i] == '.') {
        const size_t fracStart = ++i;
        while (i < n && isDigit(s[i]))
            ++i;
        if (i == fracStart)
            return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        const size_t expStart = i;
        while (i < n && isDigit(s[i]))
            ++i;
        if (i == expStart)
            return false;
    }
    return i == n;
}

} // namespace

int fieldToInt(std::string_view field)
{
    size_t i = 0;
    const bool negative = !field.empty() && field[0] == '-';
    if (negative)
        i = 1;
    const size_t digits = field.size() - i;
    // Ten digits at most cannot overflow the int64_t sum, since 9999999999 fits. A lone "-",
    // longer fields and any non-digit take the QString path.
    if (digits > 0 && digits <= 10) {
        int64_t v = 0;
        for (; i < field.size() && isDigit(field[i]); ++i)
            v = v * 10 + (field[i] - '0');
        if (i == field.size()) {
            v = negative ? -v : v;
            if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
                return int(v);
            // An in-range shape whose value lies outside int reads as 0, toInt's failure value:
            // "3000000000" gives 0.
            return 0;
        }
    }
    return toQString(field).toInt(nullptr, 10);
}

double fieldToDouble(std::string_view field)
{
    if (isPlainDecimal(field)) {
        double v = 0.0;
        const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
        // Out of range and subnormal results take the toolkit's path, which
        // decides between an infinity, zero and the subnormal value.
        if (ec == std::errc() && end == field.data() + field.size()
            && (v == 0.0 || std::fpclassify(v) == FP_NORMAL))
            return v;
    }
    return toQString(field).toDouble();
}
