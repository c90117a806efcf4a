// An Insight Desk answer as it comes from the network: the digest, the XML property list and its keys. The
// fuzzer's salt is the default setting, so seeds made with it pass the digest and reach the parser.

#include "FuzzSupport.h"

#include "FWScoutRequest.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qint32 error = 0;
    const auto dictionary =
        FWScoutVerifiedResponse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
    if (dictionary)
        (void)dictionary->value(QStringLiteral("description")).toString().size();
    return 0;
}
