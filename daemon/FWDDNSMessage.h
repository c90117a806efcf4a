#pragma once
// A DNS message read from captured traffic (outside input). The reader checks everything against the end
// of the message: names (compression pointers must point strictly backwards, so they cannot loop; at most
// 255 bytes in wire form; no extended label types), the fixed part and data of every record, and the
// message's size (at most 65535 bytes). A message that fails any check is refused whole, with the reason.
//
// What it keeps: the questions, the address records (A with 4 data bytes, AAAA and A6 with 16) and the
// alias records (CNAME) of class IN (the top bit of the class, multicast DNS's cache-flush bit, is
// ignored), from every section. A CNAME whose target cannot be read is skipped alone. Names are converted
// for the name cache: the presentation form (dots between labels; "." and "\" escaped with "\", other bytes
// outside printable ASCII as "\DDD"), "xn--" labels decoded, then normalised (lower case, form KC).

#include "FWIPAddress.h"

#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kFWDDNSHeaderSize = 12;
inline constexpr size_t kFWDDNSMaximumMessageSize = 65535;

struct FWDDNSQuestion {
    QString name; // converted
    uint16_t type = 0;
    uint16_t qclass = 0; // without the top bit
    bool operator==(const FWDDNSQuestion&) const = default;
};

struct FWDDNSMessage {
    uint16_t identifier = 0;
    bool isResponse = false;
    uint16_t questionCount = 0, answerCount = 0, authorityCount = 0, additionalCount = 0;
    QList<FWDDNSQuestion> questions;
    QList<std::pair<QString, NS::Ref<FWIPAddress>>> addresses; // owner, address
    QList<std::pair<QString, QString>> aliases;                // owner (alias), target (canonical name)
};

// Only the 12-byte header; false for a shorter message.
bool FWDReadDNSHeader(const uint8_t* bytes, size_t length, FWDDNSMessage* message);
// The whole message; `questionsOnly` stops after the question section (a query). False with a reason for a
// message that fails a check; `message` then holds nothing of the records.
bool FWDParseDNSMessage(const uint8_t* bytes, size_t length, FWDDNSMessage* message, bool questionsOnly = false,
                        QString* error = nullptr);

// The name at `offset` in presentation form; *next is the offset after the name's bytes in place. False for
// a name that runs past the end, loops, is too long or uses an unknown label type.
bool FWDExpandDNSName(const uint8_t* bytes, size_t length, size_t offset, std::string* name, size_t* next);
// The presentation-form name as the cache keeps it.
QString FWDConvertDNSName(const std::string& presentation);
