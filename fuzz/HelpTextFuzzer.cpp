// The generated help-text block that rules keep in their stored help text, read back from untrusted text.

#include "FuzzSupport.h"

#include "FWGeneratedHelpText.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVariantMap fields = FWCParseGeneratedHelpText(text);
    (void)fields.size();
    return 0;
}
