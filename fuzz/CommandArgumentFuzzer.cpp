// The command argument that other programs hand over in a URL. Inputs whose first byte is even are the
// argument's text as received; odd ones are plaintext sealed with the right key first, so that the input
// reaches the deciphering and the property-list reader behind the tag check.

#include "FuzzSupport.h"

#include "FWCommandArgumentCodec.h"

#include "foundation/Clock.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    const char secret[] = "0123456789abcdef";
    FWSetCommandArgumentSecret(secret, 16);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        (void)FWDecodeCommandArgument(QString::fromUtf8(rest), 0);
        (void)FWDecodeCommandArgument(QString::fromLatin1(rest), 10);
    } else {
        const uint32_t now = uint32_t(int64_t(NS::Clock::now() + 978307200.0));
        (void)FWDecodeCommandArgument(detail::FWSealCommandArgument(rest, now), 10);
    }
    return 0;
}
