#pragma once
// The enciphered, authenticated argument that carries a command's property list between the programs in a URL
// ("rpc?arg=..."), so that only a program that knows this boot's session secret can send it, and only for a
// short time.
//
// Layout before base64: 16-byte tag, 4-byte time stamp (seconds since 1970, big-endian), 16-byte
// initialisation vector, then the binary property list enciphered with FWMD5StreamCipher. With K0 = the MD5
// context fed with the time stamp, the 16-byte command key and the command secret, the cipher key is the
// digest of a copy of K0 and the tag is K0 fed further with the vector and the ciphertext. The text is base64
// without padding over the alphabet "A-Z a-z 0-9 + -", so it never contains "/" or "=".
//
// The command key comes from the programs' settings file (<root>/Library/Ferrowall/Ferrowall.settings, line
// "CommandArgumentKey <32 hex digits>", read once; the file counts only when root owns it and nobody else may
// write it); without one the built-in default holds. The decoder checks the tag before it deciphers or parses
// anything, and answers nil for anything wrong: bad text (also a last character whose spare bits are not zero,
// so that no two texts carry the same argument), too short, a time stamp outside the window, a wrong
// tag, or a plaintext that is no property list.

#include "FWProgramSettings.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstddef>
#include <cstdint>

// Replaces the command secret by a copy of `count` bytes at `bytes` (null: no secret).
void FWSetCommandArgumentSecret(const void* bytes, size_t count);

// The encoded argument; a null string when the property list cannot be written as a binary property list.
QString FWEncodeCommandArgument(const QVariant& propertyList);

// The property list, or an invalid QVariant. A window of 0 accepts any time stamp; otherwise a stamp more than
// `windowSeconds` before or after now is refused (exactly the window away is accepted).
QVariant FWDecodeCommandArgument(const QString& text, uint32_t windowSeconds);

namespace detail {
// Seals arbitrary plaintext bytes with the given time stamp (seconds since 1970), as the encoder would.
QString FWSealCommandArgument(const QByteArray& plaintext, uint32_t timestamp);
// The command key in use (settings file or default).
QByteArray FWCommandArgumentKey();
// Reads the settings file again on next use (tests that write their own).
void FWForgetCommandArgumentKey();
} // namespace detail
