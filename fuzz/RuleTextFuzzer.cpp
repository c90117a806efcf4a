// Rule text pasted from the clipboard: split into rules at empty lines and read into the values of new
// rules; every value that comes out must be one a rule can hold. Host names resolve to a fixed address
// instead of going to the network.

#include "FuzzSupport.h"

#include "FWCHostResolver.h"
#include "FWCRuleTextFormat.h"
#include "FWDaemonProxy.h"
#include "FWError.h"

#include "foundation/UserDefaults.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    // The shared preferences stay in this process; no kernel or daemon is asked.
    NS::UserDefaults::standardUserDefaults()->setBool(true, QStringLiteral("UseNSUserDefaults"));
    FWSetDaemonLinkKernel({[](quint32&, QByteArray&) { return FWError::errorWithCode(7); }, [] {}, 37003});
    FWCSetHostNameResolver([](const QString& name) {
        return name.size() % 3 == 0 ? QStringList{} : QStringList{QStringLiteral("192.0.2.1"), QStringLiteral("fe80::1%lo")};
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& ruleText : text.split(QStringLiteral("\n\n"))) {
        const auto values = FWCRuleTextFormat::valueDictionaryFromStringRepresentation(ruleText);
        if (!values)
            continue;
        const qint64 action = values->value(FWCRuleActionKey).toLongLong();
        if (action < 0 || action > 2)
            abort();
        if (values->contains(FWCRulePortRangeKey)) {
            const NS::Range range = values->value(FWCRulePortRangeKey).value<NS::Range>();
            if (range.length == 0 || NS::maxRange(range) > 65536)
                abort();
        }
        if (values->value(FWCRuleProtocolKey).toLongLong() > 255)
            abort();
        if (values->contains(FWCRuleDestinationKey)) {
            const auto destination = NS::unwrap<FWCDestination>(values->value(FWCRuleDestinationKey));
            if (!destination)
                abort();
            // The text written back for the destination reads back as the same destination.
            FWCRuleTextValues rule;
            rule.action = action;
            rule.destination = destination;
            const auto again =
                FWCRuleTextFormat::valueDictionaryFromStringRepresentation(FWCRuleTextFormat::stringRepresentation(rule));
            if (destination->type() != FWCDestinationTypeAny) {
                if (!again)
                    abort();
                const auto reread = NS::unwrap<FWCDestination>(again->value(FWCRuleDestinationKey));
                if (!reread || reread->type() != destination->type())
                    abort();
            }
        }
    }
    // The field parsers of the rule inspector see the same kind of text.
    NS::Ref<NS::Error> error;
    (void)FWCRuleTextFormat::portRangeFromString(text, &error);
    (void)FWCRuleTextFormat::protocolFromString(text, &error);
    for (qint64 type = 0; type <= 4; ++type)
        (void)FWCDestination::destinationFromString(text, type, &error);
    return 0;
}
