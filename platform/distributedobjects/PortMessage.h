#pragma once
// One message of the Distributed Objects link, and its wire format.
//
// A connection is a Unix stream socket. Each message travels as one frame (all integers little-endian):
//
//   u32  length            bytes after this field; at most MaxFrameSize
//   u8   version           1
//   u8   component count   always 2 (header, payload)
//   u16  auth length       0 .. MaxAuthenticationSize
//   per component:  u32 length, bytes
//   authentication data    (auth length bytes; what the sender's delegate answered, if anything)
//
// Components are what a connection delegate signs and checks, in order.
//
// Component 0, the header (16 bytes + selector):
//   u8   kind              1 request, 2 reply, 3 exception reply, 4 release
//   u8   flags             bit 0: one-way (requests only); other bits 0
//   u16  selector length   requests: 1 .. MaxSelectorLength; others 0
//   u32  sequence          two-way requests: > 0, echoed by their reply; one-way requests and releases: 0
//   u64  target            requests: the receiver's object id (0 = its root object); others 0
//   selector               ASCII letters, digits, '_' and ':' ("sessionForUserID:clientType:processID:")
//
// Component 1, the payload: a sequential-coder stream (see foundation/Archiver.h) written by a PortCoder:
//   request          the arguments in declaration order
//   reply            the result (nothing for a void method)
//   exception reply  two string objects: the exception's name and reason
//   release          uint32 entry count, then per entry uint64 object id (the receiver's) and uint64 count
// Objects inside a payload are copies (the coder's object record) or, in place of the coder's 'z'/'r'/'n'
// marks after an object value's 'O' kind, references:
//   'P' u64 id   an object of the sender: the receiver makes (or reuses) a proxy for it, one reference more
//   'L' u64 id   an object of the receiver that the sender holds a proxy for
// A receiver drops its proxy's references with a release message when the last proxy goes.
//
// Everything read from a socket is checked here before use: a frame that breaks these rules ends the
// connection (the stream cannot be resynchronised); a well-formed message with bad arguments is refused
// with an exception reply.

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <optional>

namespace NS {

class PortMessage {
public:
    enum class Kind : quint8 { Request = 1, Reply = 2, ExceptionReply = 3, Release = 4 };

    static constexpr quint8 Version = 1;
    static constexpr quint32 MaxFrameSize = 64 * 1024 * 1024; // a store of 100,000 rules is about 26 MB
    static constexpr quint16 MaxAuthenticationSize = 1024;
    static constexpr quint16 MaxSelectorLength = 512;
    static constexpr int HeaderSize = 16;
    static constexpr int FramePrefixSize = 8; // length, version, count, auth length

    Kind kind = Kind::Request;
    bool oneway = false;
    quint32 sequence = 0;
    quint64 target = 0;
    QString selector;
    QByteArray payload;
    QByteArray authenticationData;

    // The components a delegate signs: the header data and the payload data, in this order.
    QByteArray headerData() const;
    QVariantList components() const { return {headerData(), payload}; }
    // The whole frame, with the authentication data set above.
    QByteArray frame() const;

    // Reads one frame from the start of `buffer`. Answers nullopt and leaves *consumed 0 when the buffer does
    // not hold a whole frame yet; raises nothing: a frame that breaks the rules sets *error (and answers
    // nullopt with *consumed 0), after which the stream is unusable. A frame longer than `maxFrameSize` (at
    // most MaxFrameSize) breaks the rules as soon as its length field is in the buffer.
    static std::optional<PortMessage> takeFrame(const QByteArray& buffer, qsizetype* consumed, QString* error,
                                                quint32 maxFrameSize = MaxFrameSize);
    // Parses a header component; nullopt and *error for a malformed one.
    static bool parseHeader(const QByteArray& header, PortMessage& into, QString* error);
    static bool isValidSelector(const QString& selector);
};

} // namespace NS
