#include "foundation/PropertyListReader.h"
#include "foundation/Date.h"
#include "foundation/PropertyList.h"

#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace NS::PropertyListReader {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

quint64 bigEndian(const uchar* p, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

double doubleFromBits(quint64 bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// --- Binary ---------------------------------------------------------------------------------------------------

} // namespace

class BinaryReader {
public:
    BinaryReader(const QByteArray& data, QString* error, qint64 maxElements)
        : m_bytes(reinterpret_cast<const uchar*>(data.constData())), m_size(quint64(data.size())), m_error(error),
          m_maxElements(maxElements)
    {
    }

    QVariant read()
    {
        if (!open())
            return {};
        m_cache.resize(size_t(m_objectCount));
        return object(m_top, 0);
    }

    // Reads the trailer; false and the error when it is unusable.
    bool open()
    {
        if (m_size < 8 + 32) {
            fail(QStringLiteral("too short"));
            return false;
        }
        const uchar* trailer = m_bytes + m_size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_objectCount = bigEndian(trailer + 8, 8);
        const quint64 top = bigEndian(trailer + 16, 8);
        m_tableOffset = bigEndian(trailer + 24, 8);
        QString unusable;
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            unusable = QStringLiteral("bad trailer");
        else if (m_objectCount == 0 || top >= m_objectCount || m_objectCount > quint64(m_maxElements))
            unusable = QStringLiteral("bad object count");
        else if (m_tableOffset < 8 || m_tableOffset > m_size - 32 ||
                 m_objectCount > (m_size - 32 - m_tableOffset) / quint64(m_offsetSize))
            unusable = QStringLiteral("offset table out of range");
        if (!unusable.isEmpty()) {
            fail(unusable);
            return false;
        }
        m_top = top;
        m_state.assign(size_t(m_objectCount), 0);
        // Converted part by part, a value is converted again for each part that holds it; all parts together
        // may convert at most as many values as the file holds references, plus one per object.
        m_budget = (m_tableOffset - 8) / quint64(m_refSize) + m_objectCount;
        return true;
    }

    quint64 top() const { return m_top; }
    quint64 objectCount() const { return m_objectCount; }

    // One object converted whole, without the cache of a whole read: what it shares within itself is
    // converted once.
    QVariant part(quint64 index)
    {
        std::unordered_map<quint64, QVariant> memo;
        m_memo = &memo;
        QVariant value = object(index, 0);
        m_memo = nullptr;
        return value;
    }

    // The references of an array (kind 0xA or 0xC) or of a dictionary's keys and values (0xD, keys first).
    std::optional<std::vector<quint64>> references(quint64 index, bool dictionary)
    {
        if (index >= m_objectCount)
            return std::nullopt;
        const quint64 offset = bigEndian(m_bytes + m_tableOffset + index * quint64(m_offsetSize), m_offsetSize);
        if (offset < 8 || offset >= m_tableOffset)
            return std::nullopt;
        const int type = m_bytes[offset] >> 4;
        if (dictionary ? type != 0xD : (type != 0xA && type != 0xC))
            return std::nullopt;
        quint64 pos = offset + 1;
        quint64 n = 0;
        const quint64 perEntry = quint64(m_refSize) * (dictionary ? 2 : 1);
        if (!count(pos, m_bytes[offset] & 0xF, n) || !fits(pos, n, perEntry))
            return std::nullopt;
        std::vector<quint64> refs(size_t(n * (dictionary ? 2 : 1)));
        for (size_t i = 0; i < refs.size(); ++i)
            refs[i] = bigEndian(m_bytes + pos + i * quint64(m_refSize), m_refSize);
        return refs;
    }

private:
    QVariant fail(const QString& why)
    {
        setError(m_error, QStringLiteral("malformed binary property list: %1").arg(why));
        return {};
    }

    // The number of entries after a marker whose low nibble is `info`, and the position after it.
    bool count(quint64& pos, int info, quint64& n)
    {
        if (info != 0xF) {
            n = quint64(info);
            return true;
        }
        if (pos >= m_tableOffset || (m_bytes[pos] >> 4) != 0x1 || (m_bytes[pos] & 0xF) > 3)
            return false;
        const int size = 1 << (m_bytes[pos] & 0xF);
        if (pos + 1 + quint64(size) > m_tableOffset)
            return false;
        n = bigEndian(m_bytes + pos + 1, size);
        pos += 1 + quint64(size);
        return true;
    }

    bool fits(quint64 pos, quint64 n, quint64 unit) const
    {
        return pos <= m_tableOffset && n <= (m_tableOffset - pos) / unit;
    }

    QVariant object(quint64 index, int depth)
    {
        if (index >= m_objectCount)
            return fail(QStringLiteral("reference %1 out of range").arg(index));
        if (m_memo) {
            if (auto it = m_memo->find(index); it != m_memo->end())
                return it->second;
            if (m_budget == 0)
                return fail(QStringLiteral("more values than the file holds"));
            --m_budget;
        } else if (m_cache[size_t(index)]) {
            return *m_cache[size_t(index)];
        }
        if (m_state[size_t(index)] == 1)
            return fail(QStringLiteral("reference cycle"));
        if (depth > PropertyList::MaxDepth)
            return fail(QStringLiteral("nested deeper than %1 levels").arg(PropertyList::MaxDepth));
        m_state[size_t(index)] = 1;
        QVariant value = parse(index, depth);
        m_state[size_t(index)] = 0;
        if (value.isValid()) {
            if (m_memo)
                m_memo->emplace(index, value);
            else
                m_cache[size_t(index)] = value;
        }
        return value;
    }

    QVariant parse(quint64 index, int depth)
    {
        const quint64 offset = bigEndian(m_bytes + m_tableOffset + index * quint64(m_offsetSize), m_offsetSize);
        if (offset < 8 || offset >= m_tableOffset)
            return fail(QStringLiteral("object %1 out of range").arg(index));
        const uchar marker = m_bytes[offset];
        const int type = marker >> 4;
        const int info = marker & 0xF;
        quint64 pos = offset + 1;
        switch (type) {
        case 0x0:
            if (info == 0x8)
                return QVariant(false);
            if (info == 0x9)
                return QVariant(true);
            return fail(QStringLiteral("object %1 is a null or fill marker, not a value").arg(index));
        case 0x1: {
            if (info > 4 || !fits(pos, quint64(1) << info, 1))
                return fail(QStringLiteral("integer %1 malformed").arg(index));
            const int size = 1 << info;
            if (size < 8)
                return QVariant::fromValue(qint64(bigEndian(m_bytes + pos, size)));
            if (size == 8)
                return QVariant::fromValue(qint64(bigEndian(m_bytes + pos, 8)));
            // 128 bits: the value when it fits 64 bits (unsigned above the signed range, or negative).
            const quint64 high = bigEndian(m_bytes + pos, 8);
            const quint64 low = bigEndian(m_bytes + pos + 8, 8);
            if (high == 0)
                return low > quint64(std::numeric_limits<qint64>::max()) ? QVariant::fromValue(low)
                                                                         : QVariant::fromValue(qint64(low));
            if (high == ~quint64(0) && qint64(low) < 0)
                return QVariant::fromValue(qint64(low));
            return fail(QStringLiteral("integer %1 does not fit 64 bits").arg(index));
        }
        case 0x2:
            if (info == 2 && fits(pos, 4, 1)) {
                const quint32 bits = quint32(bigEndian(m_bytes + pos, 4));
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return QVariant(double(f));
            }
            if (info == 3 && fits(pos, 8, 1))
                return QVariant(doubleFromBits(bigEndian(m_bytes + pos, 8)));
            return fail(QStringLiteral("real %1 malformed").arg(index));
        case 0x3: {
            if (info != 3 || !fits(pos, 8, 1))
                return fail(QStringLiteral("date %1 malformed").arg(index));
            const double t = doubleFromBits(bigEndian(m_bytes + pos, 8));
            if (!Date::isValidTimeInterval(t))
                return fail(QStringLiteral("date %1 out of range (%2)").arg(index).arg(t));
            return QVariant::fromValue(Date(widenWrittenLimit(t)));
        }
        case 0x4: {
            quint64 n = 0;
            if (!count(pos, info, n) || !fits(pos, n, 1))
                return fail(QStringLiteral("data %1 malformed").arg(index));
            return QByteArray(reinterpret_cast<const char*>(m_bytes + pos), qsizetype(n));
        }
        case 0x5: {
            quint64 n = 0;
            if (!count(pos, info, n) || !fits(pos, n, 1))
                return fail(QStringLiteral("string %1 malformed").arg(index));
            for (quint64 i = 0; i < n; ++i)
                if (m_bytes[pos + i] >= 0x80)
                    return fail(QStringLiteral("ASCII string %1 holds the byte 0x%2")
                                    .arg(index)
                                    .arg(m_bytes[pos + i], 2, 16, QLatin1Char('0')));
            return QString::fromLatin1(reinterpret_cast<const char*>(m_bytes + pos), qsizetype(n));
        }
        case 0x6: {
            quint64 n = 0;
            if (!count(pos, info, n) || !fits(pos, n, 2))
                return fail(QStringLiteral("string %1 malformed").arg(index));
            QString text(qsizetype(n), Qt::Uninitialized);
            for (quint64 i = 0; i < n; ++i)
                text[qsizetype(i)] = QChar(char16_t(bigEndian(m_bytes + pos + 2 * i, 2)));
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text.at(i);
                if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                    ++i;
                    continue;
                }
                if (c.isSurrogate())
                    return fail(QStringLiteral("UTF-16 string %1 holds a lone surrogate").arg(index));
            }
            return text;
        }
        case 0x8:
            if (!fits(pos, quint64(info) + 1, 1) || info > 7)
                return fail(QStringLiteral("UID %1 malformed").arg(index));
            return QVariant::fromValue(PropertyListUID{bigEndian(m_bytes + pos, info + 1)});
        case 0xA:
        case 0xC: {
            quint64 n = 0;
            if (!count(pos, info, n) || !fits(pos, n, quint64(m_refSize)))
                return fail(QStringLiteral("array %1 malformed").arg(index));
            QVariantList list;
            list.reserve(qsizetype(std::min<quint64>(n, 4096)));
            for (quint64 i = 0; i < n; ++i) {
                QVariant item = object(bigEndian(m_bytes + pos + i * quint64(m_refSize), m_refSize), depth + 1);
                if (!item.isValid())
                    return {};
                list.append(std::move(item));
            }
            return list;
        }
        case 0xD: {
            quint64 n = 0;
            if (!count(pos, info, n) || !fits(pos, n, 2 * quint64(m_refSize)))
                return fail(QStringLiteral("dictionary %1 malformed").arg(index));
            QVariantMap map;
            const quint64 values = pos + n * quint64(m_refSize);
            for (quint64 i = 0; i < n; ++i) {
                const QVariant key = object(bigEndian(m_bytes + pos + i * quint64(m_refSize), m_refSize), depth + 1);
                if (!key.isValid())
                    return {};
                if (key.metaType().id() != QMetaType::QString)
                    return fail(QStringLiteral("dictionary %1 has a key that is not a string").arg(index));
                QVariant value = object(bigEndian(m_bytes + values + i * quint64(m_refSize), m_refSize), depth + 1);
                if (!value.isValid())
                    return {};
                map.insert(key.toString(), std::move(value));
            }
            return map;
        }
        default:
            return fail(QStringLiteral("object %1 has the unknown type 0x%2").arg(index).arg(marker, 2, 16, QLatin1Char('0')));
        }
    }

    const uchar* m_bytes;
    quint64 m_size;
    QString* m_error;
    qint64 m_maxElements;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_objectCount = 0;
    quint64 m_tableOffset = 0;
    quint64 m_top = 0;
    std::vector<std::optional<QVariant>> m_cache; // a whole read: every object converted once
    std::unordered_map<quint64, QVariant>* m_memo = nullptr; // converting one part: what it shares
    quint64 m_budget = 0;                         // values the parts may still convert
    std::vector<uchar> m_state; // 1 while being converted
};

namespace {

// --- XML ------------------------------------------------------------------------------------------------------

std::optional<QVariant> parseInteger(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('-') || text.front() == QLatin1Char('+'))) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    int base = 10;
    if (text.size() > 2 && text.front() == QLatin1Char('0') && (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'))) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return std::nullopt;
    quint64 magnitude = 0;
    for (QChar c : text) {
        int digit;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = c.unicode() - '0';
        else if (base == 16 && c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            digit = c.unicode() - 'a' + 10;
        else if (base == 16 && c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            digit = c.unicode() - 'A' + 10;
        else
            return std::nullopt;
        if (magnitude > (std::numeric_limits<quint64>::max() - quint64(digit)) / quint64(base))
            return std::nullopt; // beyond 64 bits
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    if (negative) {
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            return std::nullopt;
        return QVariant::fromValue(qint64(0 - magnitude));
    }
    if (magnitude > quint64(std::numeric_limits<qint64>::max()))
        return QVariant::fromValue(magnitude);
    return QVariant::fromValue(qint64(magnitude));
}

std::optional<double> parseReal(QStringView text)
{
    const QByteArray latin = text.trimmed().toLatin1();
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    if (begin != end && *begin == '+')
        ++begin;
    if (begin == end)
        return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ptr != end)
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) // overflow reads as infinity, underflow as zero, as strtod does
        return std::strtod(latin.constData(), nullptr);
    if (ec != std::errc())
        return std::nullopt;
    return value;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

std::optional<Date> parseDate(QStringView text)
{
    const QByteArray s = text.trimmed().toLatin1();
    qsizetype i = 0;
    auto number = [&](int minDigits, int maxDigits, qint64& out) {
        const qsizetype start = i;
        out = 0;
        while (i < s.size() && i - start < maxDigits && s[i] >= '0' && s[i] <= '9')
            out = out * 10 + (s[i++] - '0');
        return i - start >= minDigits;
    };
    auto expect = [&](char c) { return i < s.size() && s[i++] == c; };
    const bool negativeYear = !s.isEmpty() && s[0] == '-';
    if (negativeYear)
        ++i;
    qint64 year, month, day, hour, minute, second;
    if (!number(4, 6, year) || !expect('-') || !number(2, 2, month) || !expect('-') || !number(2, 2, day) ||
        !expect('T') || !number(2, 2, hour) || !expect(':') || !number(2, 2, minute) || !expect(':') ||
        !number(2, 2, second))
        return std::nullopt;
    double fraction = 0;
    if (i < s.size() && s[i] == '.') {
        const qsizetype start = i++;
        qint64 ignored;
        if (!number(1, 9, ignored))
            return std::nullopt;
        fraction = std::strtod(s.constData() + start, nullptr);
    }
    if (!expect('Z') || i != s.size())
        return std::nullopt;
    if (negativeYear)
        year = -year;
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const double seconds = double(daysFromCivil(year, unsigned(month), unsigned(day))) * 86400.0 +
                           double(hour * 3600 + minute * 60 + second) + fraction - Date::TimeIntervalSince1970;
    if (!Date::isValidTimeInterval(seconds))
        return std::nullopt;
    return Date(NS::PropertyListReader::widenWrittenLimit(seconds));
}

class XmlReader {
public:
    XmlReader(const QByteArray& data, QString* error) : m_xml(data), m_error(error) {}

    QVariant read()
    {
        if (!nextElement())
            return fail(QStringLiteral("no value"));
        QVariant result;
        if (m_xml.name() == QLatin1String("plist")) {
            if (!nextElement())
                return fail(m_xml.isEndElement() ? QStringLiteral("empty <plist>") : QStringLiteral("no value"));
            result = value(0);
            if (!result.isValid())
                return {};
            if (nextElement())
                return fail(QStringLiteral("more than one value in <plist>"));
            if (!m_xml.isEndElement())
                return fail(QStringLiteral("unterminated <plist>"));
        } else {
            result = value(0);
            if (!result.isValid())
                return {};
        }
        // Only comments, processing instructions and white space may follow.
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement() || (m_xml.isCharacters() && !m_xml.isWhitespace()))
                return fail(QStringLiteral("content after the value"));
        }
        if (m_xml.hasError())
            return fail(m_xml.errorString());
        return result;
    }

private:
    QVariant fail(const QString& why)
    {
        setError(m_error, QStringLiteral("malformed XML property list (line %1): %2").arg(m_xml.lineNumber()).arg(why));
        return {};
    }

    // Advances to the next start or end element; false at an end element, at the end or on an error. Text
    // other than white space between elements is an error.
    bool nextElement()
    {
        while (!m_xml.atEnd()) {
            m_xml.readNext();
            if (m_xml.isStartElement())
                return true;
            if (m_xml.isEndElement())
                return false;
            if (m_xml.isCharacters() && !m_xml.isWhitespace()) {
                m_stray = true;
                return false;
            }
        }
        return false;
    }

    bool endedCleanly()
    {
        if (m_xml.hasError())
            return false;
        return m_xml.isEndElement() && !m_stray;
    }

    std::optional<QString> text()
    {
        QString t = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            return std::nullopt;
        return t;
    }

    QVariant value(int depth)
    {
        if (depth > PropertyList::MaxDepth)
            return fail(QStringLiteral("nested deeper than %1 levels").arg(PropertyList::MaxDepth));
        const QString name = m_xml.name().toString();
        if (name == QLatin1String("dict"))
            return dictionary(depth);
        if (name == QLatin1String("array")) {
            QVariantList list;
            while (nextElement()) {
                QVariant item = value(depth + 1);
                if (!item.isValid())
                    return {};
                list.append(std::move(item));
            }
            if (!endedCleanly())
                return fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("text inside <array>"));
            return list;
        }
        const std::optional<QString> content = text();
        if (!content)
            return fail(m_xml.errorString());
        if (name == QLatin1String("string"))
            return *content;
        if (name == QLatin1String("integer")) {
            if (std::optional<QVariant> v = parseInteger(*content))
                return *v;
            return fail(QStringLiteral("<integer>%1</integer> is not a 64-bit integer").arg(*content));
        }
        if (name == QLatin1String("real")) {
            if (std::optional<double> v = parseReal(*content))
                return *v;
            return fail(QStringLiteral("<real>%1</real> is not a number").arg(*content));
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            if (!content->trimmed().isEmpty())
                return fail(QStringLiteral("<%1> holds text").arg(name));
            return QVariant(name == QLatin1String("true"));
        }
        if (name == QLatin1String("date")) {
            if (std::optional<Date> v = parseDate(*content))
                return QVariant::fromValue(*v);
            return fail(QStringLiteral("<date>%1</date> is not a valid date").arg(*content));
        }
        if (name == QLatin1String("data")) {
            QByteArray base64 = content->toLatin1();
            base64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
            auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return fail(QStringLiteral("<data> is not valid base64"));
            return *decoded;
        }
        if (name == QLatin1String("key"))
            return fail(QStringLiteral("<key> outside a dictionary"));
        return fail(QStringLiteral("unknown element <%1>").arg(name));
    }

    QVariant dictionary(int depth)
    {
        QVariantMap map;
        while (nextElement()) {
            if (m_xml.name() != QLatin1String("key"))
                return fail(QStringLiteral("<%1> where a <key> belongs").arg(m_xml.name()));
            const std::optional<QString> key = text();
            if (!key)
                return fail(m_xml.errorString());
            if (!nextElement())
                return fail(m_xml.hasError() ? m_xml.errorString()
                                             : QStringLiteral("the key \"%1\" has no value").arg(*key));
            QVariant item = value(depth + 1);
            if (!item.isValid())
                return {};
            map.insert(*key, std::move(item));
        }
        if (!endedCleanly())
            return fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("text inside <dict>"));
        // {"CF$UID": n} is how the XML form writes a UID.
        if (map.size() == 1) {
            const QVariant uid = map.value(QStringLiteral("CF$UID"));
            if (uid.metaType().id() == QMetaType::LongLong && uid.toLongLong() >= 0 &&
                uid.toLongLong() <= std::numeric_limits<quint32>::max())
                return QVariant::fromValue(PropertyListUID{quint64(uid.toLongLong())});
        }
        return map;
    }

    QXmlStreamReader m_xml;
    QString* m_error;
    bool m_stray = false;
};

} // namespace

double widenWrittenLimit(double timeInterval)
{
    if (timeInterval == LowestWrittenDate)
        return Date::distantPast().timeIntervalSinceReferenceDate();
    if (timeInterval == HighestWrittenDate)
        return Date::distantFuture().timeIntervalSinceReferenceDate();
    return timeInterval;
}

QVariant readBinary(const QByteArray& data, QString* error, qint64 maxElements)
{
    if (!data.startsWith("bplist00")) {
        setError(error, QStringLiteral("unsupported binary property list version"));
        return {};
    }
    return BinaryReader(data, error, maxElements).read();
}

QVariant readXml(const QByteArray& data, QString* error) { return XmlReader(data, error).read(); }

BinaryParts::BinaryParts(const QByteArray& data, qint64 maxElements)
    : m_data(data), m_reader(std::make_unique<BinaryReader>(m_data, &m_error, maxElements))
{
    if (!m_data.startsWith("bplist00"))
        setError(&m_error, QStringLiteral("unsupported binary property list version"));
    else
        m_valid = m_reader->open();
}

BinaryParts::~BinaryParts() = default;

quint64 BinaryParts::top() const { return m_reader->top(); }

quint64 BinaryParts::objectCount() const { return m_reader->objectCount(); }

QVariant BinaryParts::value(quint64 reference)
{
    return m_valid ? m_reader->part(reference) : QVariant();
}

std::optional<std::vector<quint64>> BinaryParts::arrayReferences(quint64 reference)
{
    return m_valid ? m_reader->references(reference, false) : std::nullopt;
}

std::optional<std::vector<std::pair<QString, quint64>>> BinaryParts::dictionaryReferences(quint64 reference)
{
    const auto refs = m_valid ? m_reader->references(reference, true) : std::nullopt;
    if (!refs)
        return std::nullopt;
    const size_t n = refs->size() / 2;
    std::vector<std::pair<QString, quint64>> entries;
    entries.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const QVariant key = value((*refs)[i]);
        if (key.metaType().id() != QMetaType::QString)
            return std::nullopt;
        entries.emplace_back(key.toString(), (*refs)[n + i]);
    }
    return entries;
}

} // namespace NS::PropertyListReader
