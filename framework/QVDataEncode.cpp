#include "QVDataEncode.h"

#include <array>

namespace QVDataEncode {

namespace {
bool validAlphabet(const QByteArray& alphabet)
{
    if (alphabet.size() != 64)
        return false;
    for (char c : alphabet)
        if (static_cast<unsigned char>(c) & 0x80)
            return false;
    return true;
}
} // namespace

QString base64EncodeUsingTable(const QByteArray& data, const QByteArray& alphabetIn)
{
    const QByteArray& alphabet = alphabetIn.isEmpty() ? StandardBase64Alphabet : alphabetIn;
    if (!validAlphabet(alphabet))
        return QString();
    QByteArray out;
    out.reserve((data.size() * 8 + 5) / 6);
    quint32 bits = 0;
    int count = 0;
    for (char byte : data) {
        bits = (bits << 8) | static_cast<unsigned char>(byte);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.append(alphabet.at((bits >> count) & 0x3F));
        }
    }
    if (count > 0)
        out.append(alphabet.at((bits << (6 - count)) & 0x3F));
    QString text = QString::fromLatin1(out);
    return text.isNull() ? QStringLiteral("") : text;
}

std::optional<QByteArray> dataWithBase64EncodedString(const QString& text, const QByteArray& alphabetIn)
{
    const QByteArray& alphabet = alphabetIn.isEmpty() ? StandardBase64Alphabet : alphabetIn;
    if (!validAlphabet(alphabet))
        return std::nullopt;
    std::array<int, 128> reverse;
    reverse.fill(-1);
    for (int i = 0; i < 64; ++i)
        reverse[static_cast<unsigned char>(alphabet.at(i)) & 0x7F] = i;
    QByteArray out;
    out.reserve(text.size() * 3 / 4);
    quint32 bits = 0;
    int count = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 128 || reverse[u] < 0)
            return std::nullopt;
        bits = (bits << 6) | quint32(reverse[u]);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.append(char((bits >> count) & 0xFF));
        }
    }
    return out;
}

} // namespace QVDataEncode
