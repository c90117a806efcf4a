// The kernel extension's settings file (handshake constants, team, digest salt, expected digests).

#include "FuzzSupport.h"

#include "FWKSettings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FWKSettings settings;
    FWKSettingsSetDefaults(&settings);
    FWKSettingsParse(&settings, reinterpret_cast<const char*>(data), size, nullptr);
    return 0;
}
