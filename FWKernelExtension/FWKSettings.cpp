#include "FWKSettings.h"

#include <cstring>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly 2 * size hexadecimal digits.
bool parseHex(const char* text, size_t length, uint8_t* out, size_t size)
{
    if (length != size * 2)
        return false;
    for (size_t i = 0; i < size; ++i) {
        const int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = uint8_t(high << 4 | low);
    }
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool keyIs(const char* key, size_t length, const char* name)
{
    return std::strlen(name) == length && std::memcmp(key, name, length) == 0;
}

bool applyLine(FWKSettings* s, const char* key, size_t keyLength, const char* value, size_t valueLength)
{
    static const char* const kDigestKeys[4] = {"DaemonDigest", "ConfigurationDigest", "AgentDigest", "MonitorDigest"};
    if (keyIs(key, keyLength, "ChallengeConstant"))
        return parseHex(value, valueLength, s->challengeConstant, 16);
    if (keyIs(key, keyLength, "MonitorChallengeConstant"))
        return parseHex(value, valueLength, s->monitorChallengeConstant, 16);
    if (keyIs(key, keyLength, "DigestSalt"))
        return parseHex(value, valueLength, s->digestSalt, kFWKDigestSaltSize);
    if (keyIs(key, keyLength, "TeamIdentifier")) {
        if (valueLength != kFWKTeamIdentifierLength)
            return false;
        for (size_t i = 0; i < valueLength; ++i)
            if (value[i] <= ' ' || value[i] > '~')
                return false;
        std::memcpy(s->teamIdentifier, value, valueLength);
        s->teamIdentifier[valueLength] = 0;
        return true;
    }
    for (int i = 0; i < 4; ++i)
        if (keyIs(key, keyLength, kDigestKeys[i])) {
            uint8_t digest[kFWKExecutableDigestSize];
            if (!parseHex(value, valueLength, digest, sizeof digest))
                return false;
            std::memcpy(s->digests[i], digest, sizeof digest);
            s->hasDigest[i] = true;
            return true;
        }
    return false;
}

} // namespace

void FWKSettingsSetDefaults(FWKSettings* settings)
{
    std::memset(settings, 0, sizeof *settings);
    std::memcpy(settings->challengeConstant, kFWKDefaultChallengeConstant, 16);
    std::memcpy(settings->monitorChallengeConstant, kFWKDefaultMonitorChallengeConstant, 16);
    std::memcpy(settings->teamIdentifier, kFWKDefaultTeamIdentifier, kFWKTeamIdentifierLength + 1);
    std::memcpy(settings->digestSalt, kFWKDefaultDigestSalt, kFWKDigestSaltSize);
}

int FWKSettingsParse(FWKSettings* settings, const char* text, size_t length, void (*report)(int line))
{
    int failures = 0;
    int lineNumber = 0;
    size_t at = 0;
    while (text && at < length) {
        size_t end = at;
        while (end < length && text[end] != '\n')
            ++end;
        ++lineNumber;
        size_t a = at, b = end;
        while (a < b && isBlank(text[a]))
            ++a;
        while (b > a && isBlank(text[b - 1]))
            --b;
        if (a < b && text[a] != '#') {
            size_t keyEnd = a;
            while (keyEnd < b && !isBlank(text[keyEnd]))
                ++keyEnd;
            size_t value = keyEnd;
            while (value < b && isBlank(text[value]))
                ++value;
            bool ok = false;
            if (value < b && std::memchr(text + a, 0, b - a) == nullptr) {
                FWKSettings candidate = *settings;
                ok = applyLine(&candidate, text + a, keyEnd - a, text + value, b - value);
                if (ok)
                    *settings = candidate;
            }
            if (!ok) {
                ++failures;
                if (report)
                    report(lineNumber);
            }
        }
        at = end + 1;
    }
    return failures;
}

int FWKSettingsDigestIndex(uint32_t clientType)
{
    switch (clientType) {
    case kFWKClientTypeDaemon:
        return 0;
    case kFWKClientTypeConfiguration:
        return 1;
    case kFWKClientTypeAgent:
        return 2;
    case kFWKClientTypeMonitor:
        return 3;
    default:
        return -1;
    }
}

const uint8_t* FWKSettingsChallengeConstant(const FWKSettings* settings, uint32_t clientType)
{
    return clientType == kFWKClientTypeMonitor ? settings->monitorChallengeConstant : settings->challengeConstant;
}
