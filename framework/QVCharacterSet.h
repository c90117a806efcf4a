#pragma once
// A set of Unicode characters for the string helpers: membership by code point, built from a predicate, a
// list of characters or a standard class, and inverted in place of a second table. Cheap to copy.

#include <QString>
#include <functional>
#include <memory>

class QVCharacterSet {
public:
    QVCharacterSet(); // the empty set
    explicit QVCharacterSet(std::function<bool(char32_t)> contains);

    static QVCharacterSet characterSetWithCharactersInString(const QString& characters);
    // Unicode space separators plus tab.
    static QVCharacterSet whitespaceCharacterSet();
    // Space separators, tab, line feed, carriage return, vertical tab, form feed, NEL, U+2028, U+2029.
    static QVCharacterSet whitespaceAndNewlineCharacterSet();
    static QVCharacterSet newlineCharacterSet();
    // General categories Cc and Cf.
    static QVCharacterSet controlCharacterSet();
    static QVCharacterSet decimalDigitCharacterSet();
    static QVCharacterSet letterCharacterSet();

    bool longCharacterIsMember(char32_t c) const { return m_contains(c); }
    QVCharacterSet invertedSet() const;
    QVCharacterSet unionWith(const QVCharacterSet& other) const;

private:
    std::function<bool(char32_t)> m_contains;
};

// Helpers on UTF-16 text that respect surrogate pairs: the code point at an index and its width in units.
namespace QVCharacters {
char32_t codePointAt(const QString& text, qsizetype index, int* width = nullptr);
// The index of the first character of `set` at or after `from` (before `end`, -1: the end); -1 when none.
qsizetype indexOfCharacterFromSet(const QString& text, const QVCharacterSet& set, qsizetype from, qsizetype end = -1);
} // namespace QVCharacters
