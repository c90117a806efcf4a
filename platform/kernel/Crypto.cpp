#include "kernel/Crypto.h"

#include <cstring>
#include <openssl/evp.h>

namespace KPI {

namespace {

void* begin(const EVP_MD* type)
{
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    if (c && EVP_DigestInit_ex(c, type, nullptr) != 1) {
        EVP_MD_CTX_free(c);
        c = nullptr;
    }
    return c;
}

void update(void* state, const void* data, size_t length)
{
    if (state && length)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state), data, length);
}

bool finish(void*& state, uint8_t* digest, size_t size)
{
    auto* c = static_cast<EVP_MD_CTX*>(state);
    state = nullptr;
    unsigned int length = 0;
    const bool ok = c && EVP_DigestFinal_ex(c, digest, &length) == 1 && length == size;
    if (!ok)
        std::memset(digest, 0, size);
    EVP_MD_CTX_free(c);
    return ok;
}

} // namespace

void MD5Init(MD5_CTX* context) { context->state = begin(EVP_md5()); }
void MD5Update(MD5_CTX* context, const void* data, size_t length) { update(context->state, data, length); }
void MD5Final(uint8_t digest[MD5_DIGEST_LENGTH], MD5_CTX* context)
{
    finish(context->state, digest, MD5_DIGEST_LENGTH);
}

bool SHA256_Init(SHA256_CTX* context)
{
    context->state = begin(EVP_sha256());
    return context->state != nullptr;
}
void SHA256_Update(SHA256_CTX* context, const void* data, size_t length) { update(context->state, data, length); }
bool SHA256_Final(uint8_t digest[SHA256_DIGEST_LENGTH], SHA256_CTX* context)
{
    return finish(context->state, digest, SHA256_DIGEST_LENGTH);
}

} // namespace KPI
