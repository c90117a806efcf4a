#pragma once
// Additions to strings for parsing: occurrence counting, substring tests at a position, splitting with or
// without empty pieces, deleting a character set, a visible-character test, IANA character-set names, and the
// line and token enumerators. Indexes and lengths are UTF-16 units.

#include "QVCharacterSet.h"
#include "foundation/Object.h"

#include <QString>
#include <QStringList>

class QVLineEnumerator;
class QVTokenEnumerator;

// Compare options of the platform.
enum QVStringCompareOptions : unsigned {
    QVCaseInsensitiveSearch = 1,
    QVLiteralSearch = 2,
    QVBackwardsSearch = 4,
    QVAnchoredSearch = 8,
};

// String encodings in the platform's numbering.
enum QVStringEncoding : quint64 {
    QVASCIIStringEncoding = 1,
    QVNEXTSTEPStringEncoding = 2,
    QVJapaneseEUCStringEncoding = 3,
    QVUTF8StringEncoding = 4,
    QVISOLatin1StringEncoding = 5,
    QVSymbolStringEncoding = 6,
    QVNonLossyASCIIStringEncoding = 7,
    QVShiftJISStringEncoding = 8,
    QVISOLatin2StringEncoding = 9,
    QVUnicodeStringEncoding = 10,
    QVWindowsCP1251StringEncoding = 11,
    QVWindowsCP1252StringEncoding = 12,
    QVWindowsCP1253StringEncoding = 13,
    QVWindowsCP1254StringEncoding = 14,
    QVWindowsCP1250StringEncoding = 15,
    QVISO2022JPStringEncoding = 21,
    QVMacOSRomanStringEncoding = 30,
    QVUTF16BigEndianStringEncoding = 0x90000100,
    QVUTF16LittleEndianStringEncoding = 0x94000100,
    QVUTF32StringEncoding = 0x8c000100,
    QVUTF32BigEndianStringEncoding = 0x98000100,
    QVUTF32LittleEndianStringEncoding = 0x9c000100,
};

namespace QVStringExtensions {

// Non-overlapping occurrences, each search continuing after the previous match; an empty pattern has none.
qsizetype numberOfOccurrencesOfString(const QString& string, const QString& pattern, unsigned options = 0);
// True for a null or empty argument; otherwise a literal search.
bool containsString(const QString& string, const QString& other);
// With QVBackwardsSearch the substring must end at index, otherwise start there; false for NS::NotFound.
bool hasSubstring(const QString& string, const QString& substring, qint64 index, unsigned options = 0);
bool hasSuffix(const QString& string, const QString& suffix, unsigned options);
QStringList componentsSeparatedByCharactersInSet(const QString& string, const QVCharacterSet& separators,
                                                 bool excludeEmptyComponents);
QString stringByDeletingCharactersInSet(const QString& string, const QVCharacterSet& set);
// True when the string holds a character other than white space, newlines, control characters and U+FFFC.
bool containsVisibleCharacters(const QString& string);

// IANA character-set names. An unknown name stores UTF-8 and answers false.
bool getEncodingForIANACharSetName(QVStringEncoding* encoding, const QString& name);
// Null when the encoding has no IANA name.
QString IANACharSetNameForEncoding(QVStringEncoding encoding);

// Line and token enumeration.
NS::Ref<QVLineEnumerator> lineEnumerator(const QString& string);
qsizetype numberOfLines(const QString& string);
NS::Ref<QVTokenEnumerator> tokenEnumerator(const QString& string);
NS::Ref<QVTokenEnumerator> tokenEnumeratorWithSeparatorCharacters(const QString& string,
                                                                  const QVCharacterSet& separators, unsigned options);

} // namespace QVStringExtensions
