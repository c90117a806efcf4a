#pragma once
// Message digests for kernel code: MD5 (challenge answers of the user clients) and SHA-256 (executable
// digests), with the platform's init / update / final shape. The contexts are opaque; a context is used by
// one thread at a time and must be finished with its Final call, which also releases it.

#include <cstddef>
#include <cstdint>

namespace KPI {

inline constexpr size_t MD5_DIGEST_LENGTH = 16;
inline constexpr size_t SHA256_DIGEST_LENGTH = 32;

struct MD5_CTX {
    void* state = nullptr;
};
void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const void* data, size_t length);
void MD5Final(uint8_t digest[MD5_DIGEST_LENGTH], MD5_CTX* context);

struct SHA256_CTX {
    void* state = nullptr;
};
// False when the context cannot be set up (no memory); Update and Final then do nothing.
bool SHA256_Init(SHA256_CTX* context);
void SHA256_Update(SHA256_CTX* context, const void* data, size_t length);
// False (digest zeroed) when the context was never set up.
bool SHA256_Final(uint8_t digest[SHA256_DIGEST_LENGTH], SHA256_CTX* context);

} // namespace KPI
