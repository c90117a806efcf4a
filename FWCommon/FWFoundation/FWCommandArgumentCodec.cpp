#include "FWCommandArgumentCodec.h"

#include "FWMD5.h"
#include "FWProgramSettings.h"

#include "QVDataEncode.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/PropertyList.h"

#include <QtEndian>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace {

// The URL-safe alphabet: the standard one with "-" in place of "/".
const QByteArray kAlphabet =
    QByteArrayLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-");

// The built-in command key, used when the settings file names none.
constexpr uint8_t kDefaultCommandKey[16] = {0x8e, 0x3a, 0x51, 0xc7, 0x09, 0xf4, 0x6d, 0x22,
                                            0xb5, 0x70, 0x1c, 0xe9, 0x43, 0x98, 0xa6, 0x0f};

constexpr int kTagSize = 16;
constexpr int kStampSize = 4;
constexpr int kIVSize = 16;
constexpr double kSecondsFrom1970To2001 = 978307200.0;

std::mutex gMutex;
QByteArray gSecret;
std::optional<QByteArray> gKey;

QByteArray readKey()
{
    if (const std::optional<QByteArray> key = FWProgramSettingHexBytes("CommandArgumentKey", 16))
        return *key;
    return QByteArray(reinterpret_cast<const char*>(kDefaultCommandKey), sizeof kDefaultCommandKey);
}

void startContext(FWMD5Context* context, const uint8_t stamp[kStampSize])
{
    QByteArray key, secret;
    {
        std::lock_guard lock(gMutex);
        if (!gKey)
            gKey = readKey();
        key = *gKey;
        secret = gSecret;
    }
    FWMD5Init(context);
    FWMD5Update(context, stamp, kStampSize);
    FWMD5Update(context, key.constData(), size_t(key.size()));
    if (!secret.isEmpty())
        FWMD5Update(context, secret.constData(), size_t(secret.size()));
}

uint32_t nowSince1970() { return uint32_t(int64_t(NS::Clock::now() + kSecondsFrom1970To2001)); }

bool equalInConstantTime(const char* a, const char* b, int length)
{
    unsigned char difference = 0;
    for (int i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

void FWSetCommandArgumentSecret(const void* bytes, size_t count)
{
    std::lock_guard lock(gMutex);
    gSecret = bytes ? QByteArray(static_cast<const char*>(bytes), qsizetype(count)) : QByteArray();
}

QString detail::FWSealCommandArgument(const QByteArray& plaintext, uint32_t timestamp)
{
    uint8_t stamp[kStampSize];
    qToBigEndian(timestamp, stamp);
    FWMD5Context context;
    startContext(&context, stamp);
    FWMD5Context keyContext = context;
    uint8_t cipherKey[16];
    FWMD5Final(cipherKey, &keyContext);
    const std::optional<QByteArray> enciphered =
        FWMD5StreamCipher(plaintext, QByteArray(reinterpret_cast<const char*>(cipherKey), 16), true);
    if (!enciphered)
        return {};
    FWMD5Update(&context, enciphered->constData(), size_t(enciphered->size()));
    uint8_t tag[kTagSize];
    FWMD5Final(tag, &context);
    QByteArray whole;
    whole.reserve(kTagSize + kStampSize + enciphered->size());
    whole.append(reinterpret_cast<const char*>(tag), kTagSize);
    whole.append(reinterpret_cast<const char*>(stamp), kStampSize);
    whole.append(*enciphered);
    return QVDataEncode::base64EncodeUsingTable(whole, kAlphabet);
}

QString FWEncodeCommandArgument(const QVariant& propertyList)
{
    const QByteArray plaintext = NS::PropertyList::write(propertyList, NS::PropertyList::Format::Binary);
    if (plaintext.isEmpty())
        return {};
    return detail::FWSealCommandArgument(plaintext, nowSince1970());
}

QVariant FWDecodeCommandArgument(const QString& text, uint32_t windowSeconds)
{
    const std::optional<QByteArray> whole = QVDataEncode::dataWithBase64EncodedString(text, kAlphabet);
    if (!whole || whole->size() < kTagSize + kStampSize + kIVSize)
        return {};
    // Only the one text that encodes these bytes: the spare bits of the last character must be zero, so that
    // every changed character is refused.
    if (QVDataEncode::base64EncodeUsingTable(*whole, kAlphabet) != text)
        return {};
    const char* bytes = whole->constData();
    uint8_t stamp[kStampSize];
    std::memcpy(stamp, bytes + kTagSize, kStampSize);
    if (windowSeconds != 0) {
        const int32_t difference = int32_t(qFromBigEndian<uint32_t>(stamp) - nowSince1970());
        if (std::llabs(int64_t(difference)) > int64_t(windowSeconds))
            return {};
    }
    const QByteArray enciphered = whole->mid(kTagSize + kStampSize);
    FWMD5Context context;
    startContext(&context, stamp);
    FWMD5Context keyContext = context;
    uint8_t cipherKey[16];
    FWMD5Final(cipherKey, &keyContext);
    FWMD5Update(&context, enciphered.constData(), size_t(enciphered.size()));
    uint8_t tag[kTagSize];
    FWMD5Final(tag, &context);
    if (!equalInConstantTime(reinterpret_cast<const char*>(tag), bytes, kTagSize))
        return {};
    const std::optional<QByteArray> plaintext =
        FWMD5StreamCipher(enciphered, QByteArray(reinterpret_cast<const char*>(cipherKey), 16), false);
    if (!plaintext)
        return {};
    return NS::PropertyList::read(*plaintext);
}

QByteArray detail::FWCommandArgumentKey()
{
    std::lock_guard lock(gMutex);
    if (!gKey)
        gKey = readKey();
    return *gKey;
}

void detail::FWForgetCommandArgumentKey()
{
    FWForgetProgramSettings();
    std::lock_guard lock(gMutex);
    gKey.reset();
}
