#include "FWMD5.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

inline uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void decodeWords(uint32_t* output, const uint8_t* input, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i)
        output[i] = uint32_t(input[4 * i]) | (uint32_t(input[4 * i + 1]) << 8) | (uint32_t(input[4 * i + 2]) << 16)
                    | (uint32_t(input[4 * i + 3]) << 24);
}

// Bytes from the system's random generator; false when it cannot give them (then nothing may be enciphered,
// because an initialisation vector must never be predictable).
bool randomBytes(uint8_t* out, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = getrandom(out + done, length - done, 0);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(reinterpret_cast<char*>(out + done), std::streamsize(length - done));
        return urandom.gcount() == std::streamsize(length - done);
    }
    return true;
}

QByteArray streamCipher(const QByteArray& input, const QByteArray& key, const uint8_t iv[16], bool encipher)
{
    QByteArray output(input.size(), '\0');
    const auto* in = reinterpret_cast<const uint8_t*>(input.constData());
    auto* out = reinterpret_cast<uint8_t*>(output.data());

    FWMD5Context context;
    FWMD5Init(&context);
    FWMD5Update(&context, key.constData(), size_t(key.size()));

    uint8_t feedback[16];
    std::memcpy(feedback, iv, 16);
    qsizetype p = 0;
    const qsizetype n = input.size();
    while (p < n) {
        FWMD5Update(&context, feedback, 16);
        FWMD5Final(feedback, &context);
        const qsizetype m = std::min<qsizetype>(8, n - p);
        for (qsizetype i = 0; i < m; ++i) {
            out[p + i] = feedback[4 + i] ^ in[p + i];
            feedback[4 + i] = encipher ? in[p + i] : out[p + i];
        }
        p += m;
        FWMD5Init(&context); // later rounds digest the feedback block alone
    }
    return output;
}

} // namespace

void FWMD5Init(FWMD5Context* context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->count = 0;
    std::memset(context->buffer, 0, sizeof context->buffer);
}

void FWMD5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    decodeWords(x, block, 16);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t rotated = rotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof x);
}

void FWMD5Update(FWMD5Context* context, const void* bytes, size_t length)
{
    const auto* input = static_cast<const uint8_t*>(bytes);
    size_t index = context->count & 0x3f;
    context->count += uint32_t(length);
    size_t i = 0;
    const size_t partLength = 64 - index;
    if (length >= partLength) {
        std::memcpy(context->buffer + index, input, partLength);
        FWMD5Transform(context->state, context->buffer);
        for (i = partLength; i + 63 < length; i += 64)
            FWMD5Transform(context->state, input + i);
        index = 0;
    }
    if (length > i)
        std::memcpy(context->buffer + index, input + i, length - i);
}

void FWMD5Encode(uint8_t* output, const uint32_t* input, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        output[4 * i] = uint8_t(input[i]);
        output[4 * i + 1] = uint8_t(input[i] >> 8);
        output[4 * i + 2] = uint8_t(input[i] >> 16);
        output[4 * i + 3] = uint8_t(input[i] >> 24);
    }
}

void FWMD5Final(uint8_t digest[16], FWMD5Context* context)
{
    static const uint8_t padding[64] = {0x80};
    const uint32_t bits[2] = {context->count << 3, context->count >> 29};
    uint8_t length[8];
    FWMD5Encode(length, bits, 2);
    const size_t index = context->count & 0x3f;
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    FWMD5Update(context, padding, padLength);
    FWMD5Update(context, length, 8);
    FWMD5Encode(digest, context->state, 4);
    std::memset(context, 0, sizeof *context);
}

std::optional<QByteArray> detail::FWMD5StreamCipherWithIV(const QByteArray& data, const QByteArray& key,
                                                          const QByteArray& iv)
{
    if (iv.size() != 16)
        return std::nullopt;
    return iv + streamCipher(data, key, reinterpret_cast<const uint8_t*>(iv.constData()), true);
}

std::optional<QByteArray> FWMD5StreamCipher(const QByteArray& data, const QByteArray& key, bool encipher)
{
    if (encipher) {
        uint8_t iv[16];
        if (!randomBytes(iv, sizeof iv))
            return std::nullopt;
        return QByteArray(reinterpret_cast<const char*>(iv), 16) + streamCipher(data, key, iv, true);
    }
    if (data.size() < 16)
        return std::nullopt;
    return streamCipher(data.mid(16), key, reinterpret_cast<const uint8_t*>(data.constData()), false);
}

std::optional<QByteArray> FWMD5KeyedStreamCipher(const QByteArray& data, const QByteArray& key, bool encipher)
{
    if (key.isEmpty())
        return std::nullopt;
    uint8_t block[16];
    block[0] = FWMD5KeyedStreamCipherPrefix[0];
    block[1] = FWMD5KeyedStreamCipherPrefix[1];
    for (int i = 0; i < 14; ++i)
        block[2 + i] = uint8_t(key.at(i % key.size()));

    QByteArray buffer = data; // the transformation runs in a copy of the input's bytes
    buffer.detach();
    auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
    int j = 4;
    FWMD5Context context;
    for (qsizetype k = 0; k < buffer.size(); ++k) {
        if (j >= 4) {
            FWMD5Init(&context);
            FWMD5Update(&context, block, 16);
            FWMD5Final(block, &context);
            j = 0;
        }
        const uint8_t input = bytes[k];
        const uint8_t output = block[4 + j] ^ input;
        bytes[k] = output;
        block[3 + j] = encipher ? input : output;
        ++j;
    }
    return buffer;
}

QByteArray FWMD5KeyedDigest(const QByteArray& data, const QByteArray& key)
{
    FWMD5Context context;
    FWMD5Init(&context);
    FWMD5Update(&context, key.constData(), size_t(key.size()));
    FWMD5Update(&context, data.constData(), size_t(data.size()));
    uint8_t digest[16];
    FWMD5Final(digest, &context);
    return QByteArray(reinterpret_cast<const char*>(digest), 16);
}
