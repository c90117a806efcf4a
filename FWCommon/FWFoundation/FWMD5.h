#pragma once
// MD5 (RFC 1321) with a copyable running context, and the two stream ciphers and the keyed digest built on
// it. MD5 authenticates the kernel handshake, signs every daemon message and keys the command argument; the
// ciphers protect the command argument and the factory rules. All functions keep no state of their own: they
// are thread-safe as long as each caller uses its own context.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <optional>

// The running state of one digest. It may be copied by value: feed a common prefix once, copy the context,
// and finish each copy for its own digest.
struct FWMD5Context {
    uint32_t state[4];   // A, B, C, D
    uint32_t count;      // bytes fed so far, modulo 2^32 (so digests are exact below 4 GiB)
    uint8_t buffer[64];  // bytes of the current incomplete block
};

// Sets the initial state and a byte count of 0.
void FWMD5Init(FWMD5Context* context);
// Feeds bytes; every full 64-byte block goes through FWMD5Transform.
void FWMD5Update(FWMD5Context* context, const void* bytes, size_t length);
// Pads, writes the 16-byte digest and clears the whole context to zeros (initialise it again to reuse it).
void FWMD5Final(uint8_t digest[16], FWMD5Context* context);
// The compression function on one 64-byte block.
void FWMD5Transform(uint32_t state[4], const uint8_t block[64]);
// Stores `count` 32-bit words as little-endian bytes (4 × count bytes).
void FWMD5Encode(uint8_t* output, const uint32_t* input, unsigned int count);

// The MD5 feedback stream cipher. Enciphering answers a random 16-byte initialisation vector followed by the
// ciphertext (16 + n bytes); deciphering takes that form and answers the plaintext, or nullopt when the data
// holds fewer than 16 bytes (enciphering answers nullopt only if the system gives no random bytes).
std::optional<QByteArray> FWMD5StreamCipher(const QByteArray& data, const QByteArray& key, bool encipher);

// The cipher keyed only through its starting block: same length in and out; nullopt for a key without bytes.
std::optional<QByteArray> FWMD5KeyedStreamCipher(const QByteArray& data, const QByteArray& key, bool encipher);

// MD5 of the key bytes followed by the data bytes (16 bytes).
QByteArray FWMD5KeyedDigest(const QByteArray& data, const QByteArray& key);

// The two fixed bytes that open the keyed cipher's starting block; writer and reader of enciphered
// resources must agree on them.
inline constexpr uint8_t FWMD5KeyedStreamCipherPrefix[2] = {0x46, 0x57};

namespace detail {
// FWMD5StreamCipher enciphering with a given 16-byte initialisation vector instead of a random one, for
// known-answer checks. nullopt when `iv` does not hold exactly 16 bytes.
std::optional<QByteArray> FWMD5StreamCipherWithIV(const QByteArray& data, const QByteArray& key,
                                                  const QByteArray& iv);
} // namespace detail
