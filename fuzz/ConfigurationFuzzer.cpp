// Configuration archives of the daemon from untrusted bytes (the part of a configuration file after its
// digest, and the same decoder serves exported files a user hands in for a restore): measured as the size
// ledger measures a loaded file, decoded as the daemon decodes them (at start, and strictly for a restore),
// then used as the daemon would: snapshot, archived again, measured, decoded again and compared.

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
    const std::optional<FWDArchiveComposition::Measured> measured = FWDArchiveComposition::Measured::of(bytes);
    if (measured)
        (void)FWDArchiveComposition::ofBinaryPropertyList(bytes, FWDArchiveComposition::Joining{&measured->vocabulary});
    NS::Ref<FWDConfiguration> settings = FWDDecodeSettingsArchive(bytes);
    NS::Ref<FWDConfiguration> strict;
    {
        FWDConfiguration::StrictDecoding strictly;
        strict = FWDDecodeSettingsArchive(bytes);
    }
    // A restore takes an archive only whole: what it takes, the daemon's start takes with nothing skipped.
    if (strict && (!settings || strict->modelObjects().size() != settings->modelObjects().size()))
        abort();
    if (!settings)
        return 0;
    NS::Ref<FWDConfiguration> snapshot = settings->copyForArchiving();
    for (const FWRuleRef& rule : snapshot->storedRules())
        (void)FWDConfiguration::problemWithStoredRule(rule.get());
    QString error;
    const QByteArray again = FWDEncodeSettingsArchive(*snapshot, &error);
    if (again.isEmpty())
        return 0; // a value the archiver cannot write (refused with an error, not a crash)
    // The measure of an archive the daemon wrote is never below its size.
    const std::optional<FWDArchiveComposition::Measured> written = FWDArchiveComposition::Measured::of(again);
    if (!written || written->composition.propertyListBytes() < quint64(again.size()))
        abort();
    NS::Ref<FWDConfiguration> back = FWDDecodeSettingsArchive(again, &error);
    if (!back || back->modelObjects().size() > snapshot->modelObjects().size())
        abort();
    return 0;
}
