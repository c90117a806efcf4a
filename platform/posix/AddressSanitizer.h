#pragma once
// Whether this build runs under the address sanitizer (the sanitizer lane): its heap keeps shadow memory and a
// quarantine of freed blocks, and checks only what malloc hands out. Header only, for every layer.
// FW_ADDRESS_SANITIZER is the same answer for the preprocessor (1 or 0).

#if defined(__SANITIZE_ADDRESS__)
#define FW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FW_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef FW_ADDRESS_SANITIZER
#define FW_ADDRESS_SANITIZER 0
#endif

inline constexpr bool kAddressSanitizerBuild = FW_ADDRESS_SANITIZER;
