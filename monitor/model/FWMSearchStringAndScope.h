#pragma once
// One word of the search field with its scope: 0 any, 1 process, 2 host, 3 IP, 4 protocol, 5 port,
// 6 status, 7 invalid. Protocol words become protocol numbers, port words numbers, status words codes
// (connected 1, disconnected 2, denied 3, allowed 4, incoming 5, outgoing 6); a word that does not parse for
// its scope makes the token invalid (scope 7), which matches nothing.

#include "foundation/Object.h"

#include <QString>

class FWMSearchStringAndScope : public NS::Object {
    NS_OBJECT(FWMSearchStringAndScope, NS::Object)
public:
    FWMSearchStringAndScope() = default;
    FWMSearchStringAndScope(const QString& string, int32_t scope);

    int32_t scope() const { return m_scope; }
    const QString& stringValue() const { return m_string; }
    int32_t intValue() const { return m_intValue; }
    bool isValidIPFragment() const { return m_isValidIPFragment; }

    static bool isIPFragment(const QString& string);

private:
    int32_t m_scope = 0;
    QString m_string;
    int32_t m_intValue = 0;
    bool m_isValidIPFragment = false;
};

// The names of IP protocols 0..113, by number.
const char* FWMProtocolName(int protocol); // nullptr outside the table
int FWMProtocolNameCount();
