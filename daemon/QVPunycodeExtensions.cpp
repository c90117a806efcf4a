#include "QVPunycodeExtensions.h"

#include <QStringList>

#include <limits>
#include <vector>

namespace {

constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;
constexpr char kDelimiter = '-';
constexpr uint32_t kMaxInt = std::numeric_limits<uint32_t>::max();

bool isBasic(uint32_t c) { return c < 0x80; }

// The value of a digit character; kBase for a character that is no digit.
uint32_t decodeDigit(uint32_t c)
{
    if (c - '0' < 10)
        return c - '0' + 26;
    if (c - 'A' < 26)
        return c - 'A';
    if (c - 'a' < 26)
        return c - 'a';
    return kBase;
}

// The character of digit `d` (0..35), upper case when `upper`.
char encodeDigit(uint32_t d, bool upper)
{
    return char(d < 26 ? (upper ? 'A' : 'a') + d : '0' + (d - 26));
}

char encodeBasic(uint32_t c, bool upper)
{
    if (c - 'a' < 26 && upper)
        c -= 'a' - 'A';
    else if (c - 'A' < 26 && !upper)
        c += 'a' - 'A';
    return char(c);
}

uint32_t adapt(uint32_t delta, uint32_t numPoints, bool firstTime)
{
    delta = firstTime ? delta / kDamp : delta >> 1;
    delta += delta / numPoints;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

bool isScalarValue(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::vector<uint32_t> codePoints(const QString& s)
{
    std::vector<uint32_t> points;
    points.reserve(size_t(s.size()));
    for (char32_t c : s.toUcs4())
        points.push_back(uint32_t(c));
    return points;
}

} // namespace

int QVPunycodeEncode(size_t inputLength, const uint32_t* input, const unsigned char* caseFlags,
                     size_t* outputLength, char* output)
{
    if (!outputLength || (inputLength && !input) || (*outputLength && !output))
        return QVPunycodeBadInput;
    const size_t maxOut = *outputLength;
    size_t out = 0;
    for (size_t j = 0; j < inputLength; ++j) {
        if (!isBasic(input[j]))
            continue;
        if (maxOut - out < 2)
            return QVPunycodeBigOutput;
        output[out++] = caseFlags ? encodeBasic(input[j], caseFlags[j]) : char(input[j]);
    }
    if (inputLength > kMaxInt)
        return QVPunycodeOverflow;
    uint32_t h = uint32_t(out);
    const uint32_t b = h;
    if (b > 0)
        output[out++] = kDelimiter;

    uint32_t n = kInitialN;
    uint32_t delta = 0;
    uint32_t bias = kInitialBias;
    while (h < inputLength) {
        uint32_t m = kMaxInt;
        for (size_t j = 0; j < inputLength; ++j)
            if (input[j] >= n && input[j] < m)
                m = input[j];
        if (m - n > (kMaxInt - delta) / (h + 1))
            return QVPunycodeOverflow;
        delta += (m - n) * (h + 1);
        n = m;
        for (size_t j = 0; j < inputLength; ++j) {
            if (input[j] < n && ++delta == 0)
                return QVPunycodeOverflow;
            if (input[j] != n)
                continue;
            uint32_t q = delta;
            for (uint32_t k = kBase;; k += kBase) {
                if (out >= maxOut)
                    return QVPunycodeBigOutput;
                const uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
                if (q < t)
                    break;
                output[out++] = encodeDigit(t + (q - t) % (kBase - t), false);
                q = (q - t) / (kBase - t);
            }
            if (out >= maxOut)
                return QVPunycodeBigOutput;
            output[out++] = encodeDigit(q, caseFlags && caseFlags[j]);
            bias = adapt(delta, h + 1, h == b);
            delta = 0;
            ++h;
        }
        ++delta;
        ++n;
    }
    *outputLength = out;
    return QVPunycodeSuccess;
}

int QVPunycodeDecode(size_t inputLength, const char* input, size_t* outputLength, uint32_t* output,
                     unsigned char* caseFlags)
{
    if (!outputLength || (inputLength && !input) || (*outputLength && !output))
        return QVPunycodeBadInput;
    const size_t maxOut = std::min<size_t>(*outputLength, kMaxInt);
    // The basic code points are those before the last delimiter.
    size_t b = 0;
    for (size_t j = 0; j < inputLength; ++j)
        if (input[j] == kDelimiter)
            b = j;
    if (b > maxOut)
        return QVPunycodeBigOutput;
    size_t out = 0;
    for (size_t j = 0; j < b; ++j) {
        const auto c = uint32_t(uint8_t(input[j]));
        if (!isBasic(c))
            return QVPunycodeBadInput;
        if (caseFlags)
            caseFlags[out] = c - 'A' < 26;
        output[out++] = c;
    }

    uint32_t n = kInitialN;
    uint32_t i = 0;
    uint32_t bias = kInitialBias;
    for (size_t in = b > 0 ? b + 1 : 0; in < inputLength; ++out) {
        const uint32_t oldi = i;
        uint32_t w = 1;
        for (uint32_t k = kBase;; k += kBase) {
            if (in >= inputLength)
                return QVPunycodeBadInput;
            const uint32_t digit = decodeDigit(uint8_t(input[in++]));
            if (digit >= kBase)
                return QVPunycodeBadInput;
            if (digit > (kMaxInt - i) / w)
                return QVPunycodeOverflow;
            i += digit * w;
            const uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
            if (digit < t)
                break;
            if (w > kMaxInt / (kBase - t))
                return QVPunycodeOverflow;
            w *= kBase - t;
        }
        bias = adapt(i - oldi, uint32_t(out + 1), oldi == 0);
        if (i / (out + 1) > kMaxInt - n)
            return QVPunycodeOverflow;
        n += i / uint32_t(out + 1);
        i %= uint32_t(out + 1);
        if (!isScalarValue(n))
            return QVPunycodeBadInput;
        if (out >= maxOut)
            return QVPunycodeBigOutput;
        if (caseFlags) {
            std::copy_backward(caseFlags + i, caseFlags + out, caseFlags + out + 1);
            caseFlags[i] = uint8_t(input[in - 1]) - 'A' < 26;
        }
        std::copy_backward(output + i, output + out, output + out + 1);
        output[i++] = n;
    }
    *outputLength = out;
    return QVPunycodeSuccess;
}

QString punycodeDecodedString(const QString& label)
{
    if (!label.startsWith(QLatin1String("xn--")))
        return label;
    const QByteArray encoded = label.mid(4).toLatin1();
    for (QChar c : label)
        if (c.unicode() >= 0x80)
            return QString();
    // The decoded label has at most as many code points as the label itself.
    std::vector<uint32_t> decoded(size_t(label.size()));
    size_t length = decoded.size();
    if (QVPunycodeDecode(size_t(encoded.size()), encoded.constData(), &length, decoded.data(), nullptr) !=
        QVPunycodeSuccess)
        return QString();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(decoded.data()), qsizetype(length));
}

QString punycodeEncodedString(const QString& label)
{
    const std::vector<uint32_t> points = codePoints(label);
    bool ascii = true;
    for (uint32_t c : points)
        ascii = ascii && isBasic(c);
    if (ascii)
        return label;
    // Each code point takes a handful of digits at most in a label of DNS size; allow generously.
    std::vector<char> encoded(points.size() * 8 + 16);
    size_t length = encoded.size();
    if (QVPunycodeEncode(points.size(), points.data(), nullptr, &length, encoded.data()) != QVPunycodeSuccess)
        return QString();
    return QLatin1String("xn--") + QString::fromLatin1(encoded.data(), qsizetype(length));
}

QString punycodeDecodedDomainName(const QString& name)
{
    QStringList labels = name.split(QLatin1Char('.'));
    for (QString& label : labels)
        label = punycodeDecodedString(label);
    return labels.join(QLatin1Char('.'));
}

QString punycodeEncodedDomainName(const QString& name)
{
    QStringList labels = name.split(QLatin1Char('.'));
    for (QString& label : labels)
        label = punycodeEncodedString(label);
    return labels.join(QLatin1Char('.'));
}
