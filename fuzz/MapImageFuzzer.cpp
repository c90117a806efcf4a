// Map images from outside: a cache file read back from the computer-wide cache folder (anyone may have
// written it), and a download's body as the map service sent it.

#include "FuzzSupport.h"

#include "FWCMapImageCache.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool highResolution = size > 0 && (data[0] & 1);
    // As a cache file: unscrambled, then accepted only as a complete PNG of sensible size.
    if (NS::Ref<NS::Image> image = FWCMapImageCache::imageFromData(FWCMapImageCache::scramble(bytes), highResolution, true))
        (void)image->size();
    // As a body: any image format of sensible size.
    if (NS::Ref<NS::Image> image = FWCMapImageCache::imageFromData(bytes, highResolution, false))
        (void)image->size();
    return 0;
}
