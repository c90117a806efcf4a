#include "QVCharacterSet.h"

#include <QChar>
#include <QSet>

namespace {
bool isSpaceSeparator(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}
bool isNewline(char32_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}
} // namespace

QVCharacterSet::QVCharacterSet() : m_contains([](char32_t) { return false; }) {}

QVCharacterSet::QVCharacterSet(std::function<bool(char32_t)> contains) : m_contains(std::move(contains))
{
    if (!m_contains)
        m_contains = [](char32_t) { return false; };
}

QVCharacterSet QVCharacterSet::characterSetWithCharactersInString(const QString& characters)
{
    auto set = std::make_shared<QSet<char32_t>>();
    for (char32_t c : characters.toUcs4())
        set->insert(c);
    return QVCharacterSet([set](char32_t c) { return set->contains(c); });
}

QVCharacterSet QVCharacterSet::whitespaceCharacterSet() { return QVCharacterSet(isSpaceSeparator); }

QVCharacterSet QVCharacterSet::whitespaceAndNewlineCharacterSet()
{
    return QVCharacterSet([](char32_t c) { return isSpaceSeparator(c) || isNewline(c); });
}

QVCharacterSet QVCharacterSet::newlineCharacterSet() { return QVCharacterSet(isNewline); }

QVCharacterSet QVCharacterSet::controlCharacterSet()
{
    return QVCharacterSet([](char32_t c) {
        const auto cat = QChar::category(c);
        return cat == QChar::Other_Control || cat == QChar::Other_Format;
    });
}

QVCharacterSet QVCharacterSet::decimalDigitCharacterSet()
{
    return QVCharacterSet([](char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; });
}

QVCharacterSet QVCharacterSet::letterCharacterSet()
{
    return QVCharacterSet([](char32_t c) { return QChar::isLetter(c) || QChar::isMark(c); });
}

QVCharacterSet QVCharacterSet::invertedSet() const
{
    auto inner = m_contains;
    return QVCharacterSet([inner](char32_t c) { return !inner(c); });
}

QVCharacterSet QVCharacterSet::unionWith(const QVCharacterSet& other) const
{
    auto a = m_contains;
    auto b = other.m_contains;
    return QVCharacterSet([a, b](char32_t c) { return a(c) || b(c); });
}

namespace QVCharacters {

char32_t codePointAt(const QString& text, qsizetype index, int* width)
{
    const QChar c = text.at(index);
    if (c.isHighSurrogate() && index + 1 < text.size() && text.at(index + 1).isLowSurrogate()) {
        if (width)
            *width = 2;
        return QChar::surrogateToUcs4(c, text.at(index + 1));
    }
    if (width)
        *width = 1;
    return c.unicode();
}

qsizetype indexOfCharacterFromSet(const QString& text, const QVCharacterSet& set, qsizetype from, qsizetype end)
{
    if (end < 0 || end > text.size())
        end = text.size();
    for (qsizetype i = from < 0 ? 0 : from; i < end;) {
        int width = 1;
        if (set.longCharacterIsMember(codePointAt(text, i, &width)))
            return i;
        i += width;
    }
    return -1;
}

} // namespace QVCharacters
