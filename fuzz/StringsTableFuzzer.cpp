// Strings tables (.strings files in any of their encodings, or as property lists) from untrusted bytes.

#include "FuzzSupport.h"

#include "foundation/StringsTable.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    NS::StringsTable::Table table;
    QString error;
    NS::StringsTable::parse(bytes, &table, &error);
    QString text;
    NS::StringsTable::decode(bytes, &text, &error);
    return 0;
}
