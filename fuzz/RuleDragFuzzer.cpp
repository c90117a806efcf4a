// Rules dragged from the rules table onto the sidebar travel as a keyed archive of their identifiers, and a
// pasteboard of that type can come from another program: whatever the bytes, the decoder answers only rule
// identifiers (or nothing), and nothing aborts.

#include "FuzzSupport.h"

#include "FWCPasteboardTypes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QVariant& identifier : FWCRuleIdentifiersFromPasteboardData(bytes))
        if (!FWCIsDraggableRuleIdentifier(identifier))
            abort();
    return 0;
}
