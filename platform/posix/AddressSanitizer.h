#pragma once
// Whether this build runs under the address sanitizer (the sanitizer lane): its heap keeps shadow memory and a
// quarantine of freed blocks, and checks only what malloc hands out. Header only, for every layer.

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
