// Rich text as the installer reads its licence agreement: any bytes give a document or a reason, the
// document holds no more text than the input could make, and its runs of formatting cover it exactly.

#include "FuzzSupport.h"

#include "FWIRichText.h"

#include <QByteArray>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const auto document = FWIDecodeRTF(input, &error);
    if (!document) {
        if (error.isEmpty())
            abort(); // a refusal always says why
        return 0;
    }
    if (document->text.size() > qsizetype(size))
        abort(); // every character comes from bytes of its own
    qsizetype covered = 0;
    for (const FWIRichTextRun& run : document->runs) {
        if (run.length <= 0)
            abort();
        covered += run.length;
    }
    if (covered != document->text.size())
        abort(); // the runs cover the text exactly
    return 0;
}
