// Property lists from untrusted bytes (XML and binary): whatever reads must write back in both forms and read
// again without fault.

#include "FuzzSupport.h"

#include "foundation/PropertyList.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const QVariant plist = NS::PropertyList::read(bytes, &error);
    if (!plist.isValid())
        return 0;
    NS::PropertyList::isPropertyList(plist);
    for (auto format : {NS::PropertyList::Format::XML, NS::PropertyList::Format::Binary}) {
        const QByteArray written = NS::PropertyList::write(plist, format, &error);
        if (!written.isEmpty())
            NS::PropertyList::read(written, &error);
    }
    return 0;
}
