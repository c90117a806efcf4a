#pragma once
// Punycode (RFC 3492) for the labels of internationalised domain names, and the "xn--" form of such labels.
// The cores work on Unicode code points and follow the RFC's bootstring parameters; the string functions
// convert single labels and whole dotted names. Input is untrusted (names read from the network): every
// failure is an answer, never an abort.

#include <QString>

#include <cstddef>
#include <cstdint>

enum QVPunycodeStatus : int {
    QVPunycodeSuccess = 0,
    QVPunycodeBadInput = 1,
    QVPunycodeBigOutput = 2, // the output does not fit the capacity given
    QVPunycodeOverflow = 3,
};

// Encodes `inputLength` code points (with optional per-character case flags, non-zero for upper case) into
// at most *outputLength ASCII characters; *outputLength becomes the number written.
int QVPunycodeEncode(size_t inputLength, const uint32_t* input, const unsigned char* caseFlags,
                     size_t* outputLength, char* output);
// Decodes `inputLength` ASCII characters into at most *outputLength code points; *outputLength becomes the
// number written; `caseFlags` (optional, same capacity) receives each code point's case flag. Code points
// that are not Unicode scalar values (surrogates, above U+10FFFF) are bad input.
int QVPunycodeDecode(size_t inputLength, const char* input, size_t* outputLength, uint32_t* output,
                     unsigned char* caseFlags);

// A label beginning "xn--" (case-sensitive): the rest decoded; an empty string when that fails. Any other
// label unchanged.
QString punycodeDecodedString(const QString& label);
// A label of ASCII characters unchanged; otherwise "xn--" and the encoding of its code points; an empty
// string when encoding fails.
QString punycodeEncodedString(const QString& label);
// The name split at ".", each label converted, joined with ".".
QString punycodeDecodedDomainName(const QString& name);
QString punycodeEncodedDomainName(const QString& name);
