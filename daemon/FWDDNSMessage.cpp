#include "FWDDNSMessage.h"

#include "QVNameprepExtensions.h"
#include "QVPunycodeExtensions.h"

namespace {

constexpr size_t kMaximumWireName = 255;
constexpr uint16_t kClassIN = 1;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCNAME = 5;
constexpr uint16_t kTypeAAAA = 28;
constexpr uint16_t kTypeA6 = 38;

uint16_t read16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

void appendLabel(std::string* out, const uint8_t* label, size_t length)
{
    static const char digits[] = "0123456789";
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = label[i];
        if (c == '.' || c == '\\') {
            out->push_back('\\');
            out->push_back(char(c));
        } else if (c <= 0x20 || c >= 0x7f) {
            out->push_back('\\');
            out->push_back(digits[c / 100]);
            out->push_back(digits[c / 10 % 10]);
            out->push_back(digits[c % 10]);
        } else {
            out->push_back(char(c));
        }
    }
}

} // namespace

bool FWDExpandDNSName(const uint8_t* bytes, size_t length, size_t offset, std::string* name, size_t* next)
{
    name->clear();
    size_t pos = offset;
    size_t limit = offset; // every pointer must point before this (strictly backwards): no loops
    size_t wireLength = 1; // the root label
    bool jumped = false;
    for (;;) {
        if (pos >= length)
            return false;
        const uint8_t c = bytes[pos];
        if ((c & 0xC0) == 0xC0) {
            if (pos + 1 >= length)
                return false;
            const size_t target = size_t(c & 0x3F) << 8 | bytes[pos + 1];
            if (!jumped)
                *next = pos + 2;
            jumped = true;
            if (target >= limit)
                return false;
            limit = target;
            pos = target;
            continue;
        }
        if (c & 0xC0)
            return false; // extended or reserved label types
        if (c == 0) {
            if (!jumped)
                *next = pos + 1;
            return true;
        }
        if (pos + 1 + c > length)
            return false;
        wireLength += size_t(c) + 1;
        if (wireLength > kMaximumWireName)
            return false;
        if (!name->empty())
            name->push_back('.');
        appendLabel(name, bytes + pos + 1, c);
        pos += 1 + size_t(c);
    }
}

QString FWDConvertDNSName(const std::string& presentation)
{
    const QString text = QString::fromUtf8(presentation.data(), qsizetype(presentation.size()));
    return looseNameprepString(punycodeDecodedDomainName(text));
}

bool FWDReadDNSHeader(const uint8_t* bytes, size_t length, FWDDNSMessage* message)
{
    if (!bytes || length < kFWDDNSHeaderSize)
        return false;
    message->identifier = read16(bytes);
    message->isResponse = bytes[2] & 0x80;
    message->questionCount = read16(bytes + 4);
    message->answerCount = read16(bytes + 6);
    message->authorityCount = read16(bytes + 8);
    message->additionalCount = read16(bytes + 10);
    return true;
}

bool FWDParseDNSMessage(const uint8_t* bytes, size_t length, FWDDNSMessage* message, bool questionsOnly,
                        QString* error)
{
    auto fail = [&](const char* reason) {
        if (error)
            *error = QString::fromLatin1(reason);
        message->questions.clear();
        message->addresses.clear();
        message->aliases.clear();
        return false;
    };
    message->questions.clear();
    message->addresses.clear();
    message->aliases.clear();
    if (!FWDReadDNSHeader(bytes, length, message))
        return fail("shorter than a header");
    if (length > kFWDDNSMaximumMessageSize)
        return fail("larger than a DNS message can be");

    size_t pos = kFWDDNSHeaderSize;
    std::string name;
    for (uint32_t i = 0; i < message->questionCount; ++i) {
        size_t next = 0;
        if (!FWDExpandDNSName(bytes, length, pos, &name, &next))
            return fail("a question's name cannot be read");
        if (next + 4 > length)
            return fail("a question runs past the end");
        message->questions.append({FWDConvertDNSName(name), read16(bytes + next), uint16_t(read16(bytes + next + 2) & 0x7FFF)});
        pos = next + 4;
    }
    if (questionsOnly)
        return true;

    const uint32_t records = uint32_t(message->answerCount) + message->authorityCount + message->additionalCount;
    std::string target;
    for (uint32_t i = 0; i < records; ++i) {
        size_t next = 0;
        if (!FWDExpandDNSName(bytes, length, pos, &name, &next))
            return fail("a record's owner name cannot be read");
        if (next + 10 > length)
            return fail("a record's fixed part runs past the end");
        const uint16_t type = read16(bytes + next);
        const uint16_t rclass = read16(bytes + next + 2) & 0x7FFF;
        const uint16_t dataLength = read16(bytes + next + 8);
        const size_t data = next + 10;
        if (data + dataLength > length)
            return fail("a record's data runs past the end");
        pos = data + dataLength;
        if (rclass != kClassIN)
            continue;
        if ((type == kTypeA && dataLength == 4) || ((type == kTypeAAAA || type == kTypeA6) && dataLength == 16)) {
            auto address = FWIPAddress::addressWithAddressFamily(dataLength == 4 ? FWAddressFamilyIPv4 : FWAddressFamilyIPv6,
                                                                 bytes + data);
            if (address)
                message->addresses.append({FWDConvertDNSName(name), address});
        } else if (type == kTypeCNAME) {
            size_t after = 0;
            if (FWDExpandDNSName(bytes, length, data, &target, &after))
                message->aliases.append({FWDConvertDNSName(name), FWDConvertDNSName(target)});
        }
    }
    return true;
}
