#include "foundation/StringsTable.h"

#include "foundation/PropertyList.h"

#include <QFile>
#include <QStringDecoder>
#include <QVariantMap>

namespace NS {

namespace {

// Larger files are refused: no strings table comes near this, and the parser holds all of it in memory.
constexpr qsizetype MaxFileSize = 64 * 1024 * 1024;

class Parser {
public:
    explicit Parser(const QString& text) : m_text(text) {}

    bool parse(StringsTable::Table* out, QString* error)
    {
        StringsTable::Table table;
        for (;;) {
            if (!skipSpaceAndComments())
                return fail(error);
            if (atEnd())
                break;
            QString key, value;
            if (!readString(&key))
                return fail(error);
            if (!skipSpaceAndComments())
                return fail(error);
            if (peek() == u';') {
                ++m_pos;
                table.insert(key, key);
                continue;
            }
            if (peek() != u'=') {
                setError(QStringLiteral("expected '=' or ';' after the key \"%1\"").arg(key));
                return fail(error);
            }
            ++m_pos;
            if (!skipSpaceAndComments())
                return fail(error);
            if (!readString(&value))
                return fail(error);
            if (!skipSpaceAndComments())
                return fail(error);
            if (peek() != u';') {
                setError(QStringLiteral("expected ';' after the value of \"%1\"").arg(key));
                return fail(error);
            }
            ++m_pos;
            table.insert(key, value);
        }
        *out = std::move(table);
        return true;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    char16_t peek() const { return atEnd() ? 0 : m_text[m_pos].unicode(); }

    int lineAt(qsizetype pos) const
    {
        int line = 1;
        for (qsizetype i = 0; i < pos && i < m_text.size(); ++i)
            if (m_text[i] == u'\n')
                ++line;
        return line;
    }

    void setError(const QString& what, qsizetype pos = -1)
    {
        m_error = QStringLiteral("line %1: %2").arg(lineAt(pos < 0 ? m_pos : pos)).arg(what);
    }

    bool fail(QString* error)
    {
        if (error)
            *error = m_error;
        return false;
    }

    bool skipSpaceAndComments()
    {
        while (!atEnd()) {
            QChar c = m_text[m_pos];
            if (c.isSpace()) {
                ++m_pos;
            } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'*') {
                const qsizetype start = m_pos;
                qsizetype end = m_text.indexOf(QStringLiteral("*/"), m_pos + 2);
                if (end < 0) {
                    setError(QStringLiteral("unterminated comment"), start);
                    return false;
                }
                m_pos = end + 2;
            } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'/') {
                while (!atEnd() && m_text[m_pos] != u'\n')
                    ++m_pos;
            } else {
                break;
            }
        }
        return true;
    }

    static bool isWordChar(char16_t c)
    {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
            || c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
    }

    static int hexValue(char16_t c)
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    }

    bool readString(QString* out)
    {
        if (atEnd()) {
            setError(QStringLiteral("unexpected end of file"));
            return false;
        }
        if (peek() != u'"' && peek() != u'\'') {
            const qsizetype start = m_pos;
            while (!atEnd() && isWordChar(peek()))
                ++m_pos;
            if (m_pos == start) {
                setError(QStringLiteral("unexpected character '%1'").arg(m_text[m_pos]));
                return false;
            }
            *out = m_text.mid(start, m_pos - start);
            return true;
        }
        const qsizetype open = m_pos;
        const char16_t quote = m_text[m_pos++].unicode();
        QString s;
        while (!atEnd()) {
            char16_t c = m_text[m_pos++].unicode();
            if (c == quote) {
                *out = s;
                return true;
            }
            if (c != u'\\') {
                s += QChar(c);
                continue;
            }
            if (atEnd())
                break;
            char16_t e = m_text[m_pos++].unicode();
            switch (e) {
            case u'n': s += u'\n'; break;
            case u't': s += u'\t'; break;
            case u'r': s += u'\r'; break;
            case u'a': s += u'\a'; break;
            case u'b': s += u'\b'; break;
            case u'f': s += u'\f'; break;
            case u'v': s += u'\v'; break;
            case u'U':
            case u'u': {
                uint v = 0;
                int digits = 0;
                for (; digits < 4 && !atEnd() && hexValue(peek()) >= 0; ++digits)
                    v = v * 16 + uint(hexValue(m_text[m_pos++].unicode()));
                if (digits == 0) {
                    setError(QStringLiteral("\\U without hexadecimal digits"), m_pos);
                    return false;
                }
                s += QChar(char16_t(v));
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    uint v = e - u'0';
                    for (int digits = 1; digits < 3 && !atEnd() && peek() >= u'0' && peek() <= u'7'; ++digits)
                        v = v * 8 + (m_text[m_pos++].unicode() - u'0');
                    s += QChar(char16_t(v));
                } else {
                    s += QChar(e); // \" \' \\ and any other escaped character stand for themselves
                }
            }
        }
        setError(QStringLiteral("unterminated string"), open);
        return false;
    }

    const QString& m_text;
    qsizetype m_pos = 0;
    QString m_error;
};

} // namespace

bool StringsTable::decode(const QByteArray& bytes, QString* text, QString* error)
{
    auto failWith = [&](const QString& what) {
        if (error)
            *error = what;
        return false;
    };
    bool le = bytes.startsWith("\xff\xfe");
    bool be = bytes.startsWith("\xfe\xff");
    qsizetype bom = le || be ? 2 : 0;
    if (!bom && bytes.size() >= 2 && bytes.size() % 2 == 0) {
        // UTF-16 without a byte-order mark: the text starts with an ASCII character (a quote, a comment or
        // white space), so one of its first two bytes is zero.
        le = bytes[0] != 0 && bytes[1] == 0;
        be = bytes[0] == 0 && bytes[1] != 0;
    }
    if (le || be) {
        if (bytes.size() % 2 != 0)
            return failWith(QStringLiteral("UTF-16 text of odd length"));
        QStringDecoder decoder(le ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless);
        *text = decoder.decode(QByteArrayView(bytes).sliced(bom));
        if (decoder.hasError())
            return failWith(QStringLiteral("invalid UTF-16 text"));
        return true;
    }
    QByteArrayView body(bytes);
    if (bytes.startsWith("\xef\xbb\xbf"))
        body = body.sliced(3);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    *text = decoder.decode(body);
    if (decoder.hasError()) {
        // Name the line of the first bad byte: a newline byte never occurs inside a UTF-8 sequence, so the
        // lines can be checked one by one.
        int line = 1;
        qsizetype start = 0;
        while (start <= body.size()) {
            qsizetype end = body.indexOf('\n', start);
            if (end < 0)
                end = body.size();
            QStringDecoder probe(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = probe.decode(body.sliced(start, end - start));
            if (probe.hasError())
                break;
            ++line;
            start = end + 1;
        }
        return failWith(QStringLiteral("line %1: invalid UTF-8 text").arg(line));
    }
    return true;
}

bool StringsTable::parse(const QByteArray& bytes, Table* out, QString* error)
{
    if (bytes.size() > MaxFileSize) {
        if (error)
            *error = QStringLiteral("file too large");
        return false;
    }
    if (bytes.startsWith("bplist00") || bytes.trimmed().startsWith("<?xml")) {
        QString plistError;
        QVariant plist = PropertyList::read(bytes, &plistError);
        if (!plist.isValid() || plist.metaType().id() != QMetaType::QVariantMap) {
            if (error)
                *error = plist.isValid() ? QStringLiteral("the property list is not a dictionary") : plistError;
            return false;
        }
        Table table;
        const QVariantMap map = plist.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it.value().metaType().id() != QMetaType::QString) {
                if (error)
                    *error = QStringLiteral("the value of \"%1\" is not a string").arg(it.key());
                return false;
            }
            table.insert(it.key(), it.value().toString());
        }
        *out = std::move(table);
        return true;
    }
    QString text;
    if (!decode(bytes, &text, error))
        return false;
    return Parser(text).parse(out, error);
}

bool StringsTable::parseFile(const QString& path, Table* out, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.size() > MaxFileSize) {
        if (error)
            *error = QStringLiteral("%1: file too large").arg(path);
        return false;
    }
    const QByteArray bytes = file.readAll();
    QString parseError;
    if (!parse(bytes, out, &parseError)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, parseError);
        return false;
    }
    return true;
}

} // namespace NS
