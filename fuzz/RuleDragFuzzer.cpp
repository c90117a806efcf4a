// Rules dragged from the rules table onto the sidebar travel as a keyed archive of their identifiers, and a
// pasteboard of that type can come from another program: whatever the bytes, the decoder answers only
// model-object identifiers (or nothing), and nothing aborts.

#include "FuzzSupport.h"

#include "FWCRulesTableDelegate.h"

#include "FWModelObjectIdentifier.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QVariant& identifier : FWCRulesTableDelegate::identifiersFromArchive(bytes))
        if (!NS::unwrap<FWModelObjectIdentifier>(identifier))
            abort();
    return 0;
}
