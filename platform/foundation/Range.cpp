#include "foundation/Range.h"

namespace NS {

namespace {
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
} // namespace

QString stringFromRange(Range r)
{
    return QStringLiteral("{%1, %2}").arg(r.location).arg(r.length);
}

Range rangeFromString(QStringView text)
{
    quint64 values[2] = {0, 0};
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (quint64& value : values) {
        while (i < n && !isAsciiDigit(text[i]))
            ++i;
        if (i == n)
            break;
        quint64 v = 0;
        bool overflow = false;
        for (; i < n && isAsciiDigit(text[i]); ++i) {
            int digit = text[i].unicode() - u'0';
            if (v > (std::numeric_limits<quint64>::max() - quint64(digit)) / 10)
                overflow = true;
            else
                v = v * 10 + quint64(digit);
        }
        value = overflow ? std::numeric_limits<quint64>::max() : v;
    }
    return Range{values[0], values[1]};
}

} // namespace NS
