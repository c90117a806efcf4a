// Configuration archives of the daemon from untrusted bytes (the part of a configuration file after its
// digest, and the same decoder serves exported files a user hands in for a restore): decoded as the daemon
// decodes them, then used as the daemon would: snapshot, archived again, decoded again and compared.

#include "FuzzSupport.h"

#include "FWDConfiguration.h"
#include "FWDConfigurationArchive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    NS::Ref<FWDConfiguration> settings = FWDDecodeSettingsArchive(bytes);
    if (!settings)
        return 0;
    NS::Ref<FWDConfiguration> snapshot = settings->copyForArchiving();
    for (const FWRuleRef& rule : snapshot->storedRules())
        (void)FWDConfiguration::problemWithStoredRule(rule.get());
    QString error;
    const QByteArray again = FWDEncodeSettingsArchive(*snapshot, &error);
    if (again.isEmpty())
        return 0; // a value the archiver cannot write (refused with an error, not a crash)
    NS::Ref<FWDConfiguration> back = FWDDecodeSettingsArchive(again, &error);
    if (!back || back->modelObjects().size() > snapshot->modelObjects().size())
        abort();
    return 0;
}
