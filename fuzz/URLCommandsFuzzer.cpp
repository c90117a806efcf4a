// Messages of the URL command channel from another instance: split into at most the allowed URLs.

#include "FuzzSupport.h"

#include "foundation/URLCommandChannel.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList urls =
        NS::URLCommandChannel::parseMessage(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (urls.size() > NS::URLCommandChannel::kMaximumURLs)
        abort();
    for (const QString& url : urls)
        if (url.isEmpty() || url.contains(QLatin1Char('\n')))
            abort();
    return 0;
}
