// Punycode of internationalised labels: the published sample strings both ways, the error answers of the
// cores, and the "xn--" label and dotted-name conversions built on them.

#include "QVPunycodeExtensions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sample {
    const char* what;
    std::vector<uint32_t> points;
    const char* encoded;
};

const Sample kSamples[] = {
    {"Arabic", {0x0644, 0x064A, 0x0647, 0x0645, 0x0627, 0x0628, 0x062A, 0x0643, 0x0644, 0x0645, 0x0648, 0x0634, 0x0639,
                0x0631, 0x0628, 0x064A, 0x061F},
     "egbpdaj6bu4bxfgehfvwxn"},
    {"Chinese", {0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587}, "ihqwcrb4cv8a8dqg056pqjye"},
    {"mixed basic and not", {0x0033, 0x5E74, 0x0042, 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F}, "3B-ww4c5e180e575a65lsy2b"},
    {"basic only", {'-', '>', ' ', '$', '1', '.', '0', '0', ' ', '<', '-'}, "-> $1.00 <--"},
    {"Latin", {'b', 0xFC, 'c', 'h', 'e', 'r'}, "bcher-kva"},
};

TEST(QVPunycodeTest, SampleStringsEncodeAndDecode)
{
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.what);
        char out[64];
        size_t outLength = sizeof out;
        ASSERT_EQ(QVPunycodeEncode(s.points.size(), s.points.data(), nullptr, &outLength, out), QVPunycodeSuccess);
        EXPECT_EQ(std::string(out, outLength), s.encoded);

        std::vector<uint32_t> decoded(64);
        size_t decodedLength = decoded.size();
        ASSERT_EQ(QVPunycodeDecode(std::strlen(s.encoded), s.encoded, &decodedLength, decoded.data(), nullptr),
                  QVPunycodeSuccess);
        decoded.resize(decodedLength);
        EXPECT_EQ(decoded, s.points);
    }
}

TEST(QVPunycodeTest, TheCoresAnswerTheirErrors)
{
    std::vector<uint32_t> points(64);
    auto decode = [&](const char* text, size_t capacity) {
        size_t length = capacity;
        return QVPunycodeDecode(std::strlen(text), text, &length, points.data(), nullptr);
    };
    EXPECT_EQ(decode("bcher-kv!", 64), QVPunycodeBadInput);
    EXPECT_EQ(decode("b\xfc" "cher-kva", 64), QVPunycodeBadInput); // a basic part that is not ASCII
    EXPECT_EQ(decode("bcher-kv", 64), QVPunycodeBadInput);          // ends inside a number
    EXPECT_EQ(decode("egbpdaj6bu4bxfgehfvwxn", 3), QVPunycodeBigOutput);
    EXPECT_EQ(decode("99999999999999", 64), QVPunycodeOverflow);

    // A code point that no Unicode text holds does not come out of the decoder.
    for (const uint32_t invalid : {0xD800u, 0xDFFFu, 0x110000u}) {
        const uint32_t input[] = {'a', invalid};
        char encoded[32];
        size_t length = sizeof encoded;
        ASSERT_EQ(QVPunycodeEncode(2, input, nullptr, &length, encoded), QVPunycodeSuccess);
        size_t capacity = points.size();
        EXPECT_EQ(QVPunycodeDecode(length, encoded, &capacity, points.data(), nullptr), QVPunycodeBadInput) << invalid;
    }

    const uint32_t latin[] = {'b', 0xFC, 'c', 'h', 'e', 'r'};
    char small[4];
    size_t smallLength = sizeof small;
    EXPECT_EQ(QVPunycodeEncode(6, latin, nullptr, &smallLength, small), QVPunycodeBigOutput);
}

TEST(QVPunycodeTest, CaseFlagsTravelBothWays)
{
    const uint32_t points[] = {'B', 0xFC, 'c', 'h', 'e', 'r'};
    const unsigned char upper[] = {1, 0, 1, 0, 0, 0};
    char out[32];
    size_t length = sizeof out;
    ASSERT_EQ(QVPunycodeEncode(6, points, upper, &length, out), QVPunycodeSuccess);
    EXPECT_EQ(std::string(out, length), "BCher-kva");
    uint32_t decoded[16];
    unsigned char flags[16];
    size_t decodedLength = 16;
    ASSERT_EQ(QVPunycodeDecode(length, out, &decodedLength, decoded, flags), QVPunycodeSuccess);
    ASSERT_EQ(decodedLength, 6u);
    EXPECT_EQ(std::vector<unsigned char>(flags, flags + 6), std::vector<unsigned char>({1, 0, 1, 0, 0, 0}));
}

TEST(QVPunycodeTest, LabelsAndNames)
{
    struct Case {
        QString decoded;
        QString encoded;
    };
    const Case pairs[] = {
        {QString::fromUtf8("bücher"), "xn--bcher-kva"},
        {"plain", "plain"},
        {QString::fromUtf8("www.bücher.example"), "www.xn--bcher-kva.example"},
        {QString::fromUtf8("\U0001F600.example"), "xn--e28h.example"},
    };
    for (const Case& c : pairs) {
        EXPECT_EQ(punycodeEncodedDomainName(c.decoded), c.encoded);
        EXPECT_EQ(punycodeDecodedDomainName(c.encoded), c.decoded);
    }
    EXPECT_EQ(punycodeDecodedString("xn--e28h").size(), 2); // beyond 16 bits: a surrogate pair
    EXPECT_EQ(punycodeDecodedString("XN--bcher-kva"), "XN--bcher-kva"); // the prefix is case-sensitive
    EXPECT_EQ(punycodeDecodedString("xn--bcher-kv!"), "");
    EXPECT_EQ(punycodeDecodedString("xn--"), "");
    EXPECT_EQ(punycodeDecodedDomainName("a.xn--zz!.b"), "a..b");
}

} // namespace
