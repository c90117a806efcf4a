#include "FWMD5.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

QByteArray md5(const QByteArray& message)
{
    FWMD5Context context;
    FWMD5Init(&context);
    FWMD5Update(&context, message.constData(), size_t(message.size()));
    uint8_t digest[16];
    FWMD5Final(digest, &context);
    return QByteArray(reinterpret_cast<const char*>(digest), 16).toHex();
}

TEST(FWMD5, RFC1321TestSuite)
{
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5(c.message), QByteArray(c.digest)) << c.message;
}

TEST(FWMD5, FeedingInPiecesAcrossBlockBoundariesGivesTheSameDigest)
{
    QByteArray message;
    for (int i = 0; i < 1000; ++i)
        message.append(char(i * 7));
    const QByteArray whole = md5(message);
    for (int chunk : {1, 55, 56, 63, 64, 65, 127}) {
        FWMD5Context context;
        FWMD5Init(&context);
        for (qsizetype p = 0; p < message.size(); p += chunk)
            FWMD5Update(&context, message.constData() + p, size_t(std::min<qsizetype>(chunk, message.size() - p)));
        uint8_t digest[16];
        FWMD5Final(digest, &context);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex(), whole) << chunk;
    }
}

TEST(FWMD5, FinalClearsTheContextAndCopiesFinishIndependently)
{
    FWMD5Context context;
    FWMD5Init(&context);
    FWMD5Update(&context, "ab", 2);
    FWMD5Context copy = context; // a common prefix, then two different digests
    FWMD5Update(&copy, "c", 1);
    uint8_t first[16];
    FWMD5Final(first, &copy);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(first), 16).toHex(), md5("abc"));
    FWMD5Update(&context, "cd", 2);
    uint8_t second[16];
    FWMD5Final(second, &context);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(second), 16).toHex(), md5("abcd"));

    static const FWMD5Context zeros{};
    EXPECT_EQ(std::memcmp(&context, &zeros, sizeof context), 0);
}

TEST(FWMD5, EncodeWritesLittleEndianWords)
{
    const uint32_t words[2] = {0x01020304, 0xa0b0c0d0};
    uint8_t out[8];
    FWMD5Encode(out, words, 2);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), 8).toHex(), QByteArray("04030201d0c0b0a0"));
}

TEST(FWMD5StreamCipher, KnownAnswersWithAGivenInitialisationVector)
{
    QByteArray iv;
    for (int i = 0; i < 16; ++i)
        iv.append(char(i));
    const struct {
        QByteArray data, key, expected;
    } cases[] = {
        {"attack at dawn!", "secret key", "000102030405060708090a0b0c0d0e0f978782d2925b8d30247b9556878f8c"},
        // nine bytes: eight from the first round's digest, one from the second
        {"123456789", "k", "000102030405060708090a0b0c0d0e0fc2cbdecfc6f44c74af"},
        {"", "k", "000102030405060708090a0b0c0d0e0f"},
    };
    for (const auto& c : cases) {
        auto enciphered = detail::FWMD5StreamCipherWithIV(c.data, c.key, iv);
        ASSERT_TRUE(enciphered);
        EXPECT_EQ(enciphered->toHex(), c.expected);
        auto deciphered = FWMD5StreamCipher(*enciphered, c.key, false);
        ASSERT_TRUE(deciphered);
        EXPECT_EQ(*deciphered, c.data);
    }
    EXPECT_FALSE(detail::FWMD5StreamCipherWithIV("x", "k", "short"));
}

TEST(FWMD5StreamCipher, RandomInitialisationVectorsRoundTrip)
{
    const QByteArray data = "The quick brown fox jumps over the lazy dog";
    auto a = FWMD5StreamCipher(data, "key", true);
    auto b = FWMD5StreamCipher(data, "key", true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), data.size() + 16);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*FWMD5StreamCipher(*a, "key", false), data);
    EXPECT_EQ(*FWMD5StreamCipher(*b, "key", false), data);
    EXPECT_NE(*FWMD5StreamCipher(*a, "other", false), data);
}

TEST(FWMD5StreamCipher, EmptyAndShortInput)
{
    auto empty = FWMD5StreamCipher(QByteArray(), "key", true);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 16);
    auto deciphered = FWMD5StreamCipher(*empty, "key", false);
    ASSERT_TRUE(deciphered);
    EXPECT_TRUE(deciphered->isEmpty());
    EXPECT_FALSE(FWMD5StreamCipher(QByteArray(15, 'x'), "key", false));
    EXPECT_FALSE(FWMD5StreamCipher(QByteArray(), "key", false));
}

TEST(FWMD5KeyedStreamCipher, KnownAnswerWithARepeatedShortKey)
{
    // A 3-byte key fills the 14 key positions of the starting block as k0 k1 k2 k0 k1 k2 ...
    const QByteArray data = "factory rules, enciphered.";
    auto enciphered = FWMD5KeyedStreamCipher(data, "abc", true);
    ASSERT_TRUE(enciphered);
    EXPECT_EQ(enciphered->toHex(), QByteArray("3d38a88af86d48e1a44163f2ca841bb852a7c7d36c1ef86410d2"));
    EXPECT_EQ(*FWMD5KeyedStreamCipher(*enciphered, "abc", false), data);
}

TEST(FWMD5KeyedStreamCipher, KeysEmptyDataAndTheInput)
{
    EXPECT_FALSE(FWMD5KeyedStreamCipher("data", QByteArray(), true));
    EXPECT_FALSE(FWMD5KeyedStreamCipher("data", "", false));
    auto empty = FWMD5KeyedStreamCipher(QByteArray(), "k", true);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());

    QByteArray data = "unchanged input";
    const QByteArray original = data;
    auto enciphered = FWMD5KeyedStreamCipher(data, "a key longer than fourteen bytes", true);
    EXPECT_EQ(data, original);
    EXPECT_EQ(enciphered->size(), data.size());
}

TEST(FWMD5KeyedStreamCipher, AChangedCipherByteAltersItsPositionAndScramblesLaterRounds)
{
    const QByteArray data = "0123456789abcdefghij"; // five rounds of four bytes
    auto enciphered = FWMD5KeyedStreamCipher(data, "key", true);
    ASSERT_TRUE(enciphered);
    QByteArray damaged = *enciphered;
    damaged[5] = char(damaged[5] ^ 0x01); // second round, second byte
    auto deciphered = *FWMD5KeyedStreamCipher(damaged, "key", false);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(deciphered[i] == data[i], i != 5) << i;
    EXPECT_EQ(deciphered[5], char(data[5] ^ 0x01));
    int changedLater = 0;
    for (int i = 8; i < data.size(); ++i)
        changedLater += deciphered[i] != data[i];
    EXPECT_GE(changedLater, 10); // the following rounds come out as noise
}

TEST(FWMD5KeyedDigest, IsTheDigestOfKeyThenData)
{
    EXPECT_EQ(FWMD5KeyedDigest("message", "abc").toHex(), QByteArray("018f70f84393d558e6b373b4e39a91c8"));
    EXPECT_EQ(FWMD5KeyedDigest("", "").toHex(), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
}

} // namespace
