// The software-update feed from untrusted bytes: parsed, every entry checked and the best one chosen.

#include "FuzzSupport.h"

#include "QVSUFeed.h"

#include "foundation/UserDefaults.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    NS::Ref<NS::Error> error;
    auto entries = QVSUParseFeed(bytes, &error);
    if (!entries)
        return 0;
    static auto defaults = NS::UserDefaults::standardUserDefaults();
    auto best = QVSUSelectUpdateFromArray(*entries, {true, false}, *defaults);
    if (best) {
        (void)best->releaseNotesURL();
        (void)best->isAutoUpgradable();
        (void)best->description();
    }
    return 0;
}
