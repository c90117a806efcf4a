#include "QVStringExtensions.h"

#include "QVLineEnumerator.h"
#include "QVTokenEnumerator.h"
#include "foundation/Range.h"

#include <QStringView>
#include <mutex>

namespace {
Qt::CaseSensitivity sensitivity(unsigned options)
{
    return (options & QVCaseInsensitiveSearch) ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

struct EncodingName {
    QVStringEncoding encoding;
    const char* name; // the canonical IANA name first for each encoding
};
const EncodingName kEncodingNames[] = {
    {QVASCIIStringEncoding, "us-ascii"},
    {QVASCIIStringEncoding, "ascii"},
    {QVUTF8StringEncoding, "utf-8"},
    {QVUTF8StringEncoding, "utf8"},
    {QVJapaneseEUCStringEncoding, "euc-jp"},
    {QVISOLatin1StringEncoding, "iso-8859-1"},
    {QVISOLatin1StringEncoding, "latin1"},
    {QVShiftJISStringEncoding, "shift_jis"},
    {QVISOLatin2StringEncoding, "iso-8859-2"},
    {QVUnicodeStringEncoding, "utf-16"},
    {QVWindowsCP1251StringEncoding, "windows-1251"},
    {QVWindowsCP1252StringEncoding, "windows-1252"},
    {QVWindowsCP1253StringEncoding, "windows-1253"},
    {QVWindowsCP1254StringEncoding, "windows-1254"},
    {QVWindowsCP1250StringEncoding, "windows-1250"},
    {QVISO2022JPStringEncoding, "iso-2022-jp"},
    {QVMacOSRomanStringEncoding, "macintosh"},
    {QVUTF16BigEndianStringEncoding, "utf-16be"},
    {QVUTF16LittleEndianStringEncoding, "utf-16le"},
    {QVUTF32StringEncoding, "utf-32"},
    {QVUTF32BigEndianStringEncoding, "utf-32be"},
    {QVUTF32LittleEndianStringEncoding, "utf-32le"},
};
} // namespace

namespace QVStringExtensions {

qsizetype numberOfOccurrencesOfString(const QString& string, const QString& pattern, unsigned options)
{
    if (pattern.isEmpty())
        return 0;
    qsizetype count = 0;
    for (qsizetype at = string.indexOf(pattern, 0, sensitivity(options)); at >= 0;
         at = string.indexOf(pattern, at + pattern.size(), sensitivity(options)))
        ++count;
    return count;
}

bool containsString(const QString& string, const QString& other)
{
    return other.isEmpty() || string.contains(other);
}

bool hasSubstring(const QString& string, const QString& substring, qint64 index, unsigned options)
{
    if (index == NS::NotFound || index < 0)
        return false;
    const qint64 length = substring.size();
    qint64 start;
    if (options & QVBackwardsSearch) {
        if (index < length || index > string.size())
            return false;
        start = index - length;
    } else {
        if (index + length > string.size())
            return false;
        start = index;
    }
    return QStringView(string).mid(start, length).compare(substring, sensitivity(options)) == 0;
}

bool hasSuffix(const QString& string, const QString& suffix, unsigned options)
{
    return string.size() >= suffix.size() && string.endsWith(suffix, sensitivity(options));
}

QStringList componentsSeparatedByCharactersInSet(const QString& string, const QVCharacterSet& separators,
                                                 bool excludeEmptyComponents)
{
    QStringList out;
    const qsizetype n = string.size();
    qsizetype p = 0;
    while (n > 0) {
        const qsizetype at = QVCharacters::indexOfCharacterFromSet(string, separators, p);
        if (at < 0) {
            if (!(excludeEmptyComponents && p >= n))
                out.append(string.mid(p));
            break;
        }
        if (at > p || !excludeEmptyComponents)
            out.append(string.mid(p, at - p));
        int width = 1;
        QVCharacters::codePointAt(string, at, &width);
        p = at + width;
        if (p >= n) {
            if (!excludeEmptyComponents)
                out.append(QString(""));
            break;
        }
    }
    return out;
}

QString stringByDeletingCharactersInSet(const QString& string, const QVCharacterSet& set)
{
    return componentsSeparatedByCharactersInSet(string, set, true).join(QString());
}

bool containsVisibleCharacters(const QString& string)
{
    static std::once_flag once;
    static QVCharacterSet visible;
    std::call_once(once, [] {
        visible = QVCharacterSet::whitespaceAndNewlineCharacterSet()
                      .unionWith(QVCharacterSet::controlCharacterSet())
                      .unionWith(QVCharacterSet::characterSetWithCharactersInString(QString(QChar(0xFFFC))))
                      .invertedSet();
    });
    return QVCharacters::indexOfCharacterFromSet(string, visible, 0) >= 0;
}

bool getEncodingForIANACharSetName(QVStringEncoding* encoding, const QString& name)
{
    const QString lower = name.trimmed().toLower();
    for (const auto& entry : kEncodingNames) {
        if (lower == QLatin1String(entry.name)) {
            if (encoding)
                *encoding = entry.encoding;
            return true;
        }
    }
    if (encoding)
        *encoding = QVUTF8StringEncoding;
    return false;
}

QString IANACharSetNameForEncoding(QVStringEncoding encoding)
{
    for (const auto& entry : kEncodingNames)
        if (entry.encoding == encoding)
            return QString::fromLatin1(entry.name);
    return QString();
}

NS::Ref<QVLineEnumerator> lineEnumerator(const QString& string) { return NS::make<QVLineEnumerator>(string); }

qsizetype numberOfLines(const QString& string)
{
    QVLineEnumerator lines(string);
    qsizetype count = 0;
    while (lines.nextObject().isValid())
        ++count;
    return count;
}

NS::Ref<QVTokenEnumerator> tokenEnumerator(const QString& string) { return NS::make<QVTokenEnumerator>(string); }

NS::Ref<QVTokenEnumerator> tokenEnumeratorWithSeparatorCharacters(const QString& string,
                                                                  const QVCharacterSet& separators, unsigned options)
{
    return NS::make<QVTokenEnumerator>(string, separators, options);
}

} // namespace QVStringExtensions
