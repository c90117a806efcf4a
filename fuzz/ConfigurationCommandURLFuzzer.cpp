// Command URLs other programs send the configuration app, carried out on a document with a few rules and a
// profile: the first byte chooses between the URL text as given (even) and the rest as the property list of
// an "rpc" argument sealed just now (odd), so that the commands inside authenticated arguments are reached.
// Whatever comes in, the rules window is asked only for what exists, and nothing aborts.

#include "FuzzSupport.h"

#include "FWCCommandURLs.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCHostResolver.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWCommandArgumentCodec.h"
#include "FWDaemonProxy.h"
#include "FWError.h"

#include "appkit/Alert.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"

#include <cstdlib>

namespace {

class NullRulesWindow : public FWCRulesWindowCommands {
public:
    bool hasAttachedSheet() const override { return false; }
    void setDisabledRulesVisibility(bool) override {}
    void setFilterScope(int tag) override
    {
        if (tag != 17 && (tag < 18 || tag > 66))
            abort();
    }
    void setFilterStringScope(int) override {}
    void setFilterString(const QString&) override {}
    void showWindow() override {}
    void beginAlertSheet(const NS::Ref<NS::Alert>&) override {}
    void setSelectedProfile(const NS::Ref<FWCProfile>&) override {}
    void showPopoverForProfile(const NS::Ref<FWCProfile>& profile, const NS::Ref<FWCNetworkTrigger>& network) override
    {
        if (!network)
            abort();
        (void)profile;
    }
    void selectRulesAndEnsureVisible(const QList<NS::Ref<FWCRule>>& rules) override
    {
        for (const auto& rule : rules)
            if (!rule)
                abort();
    }
    void inspectAndInsertRules(const QList<NS::Ref<FWCRule>>& rules) override
    {
        if (rules.size() != 1 || !rules.first())
            abort();
    }
    void newRuleForExternallySuppliedProcessPath(const QString&) override {}
};

NullRulesWindow window;
// Kept for the life of the process and never destroyed: at exit, the statics its objects use are gone.
NS::Ref<FWCDocument>* document = nullptr;
NS::ScriptedResponder* alerts = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    NS::Clock::useVirtualTime(800000000.0);
    static const QByteArray secret("fuzzing secret 0123456789abcdef");
    FWSetCommandArgumentSecret(secret.constData(), size_t(secret.size()));
    FWCSetHostNameResolver([](const QString&) { return QStringList{QStringLiteral("192.0.2.1")}; });
    auto session = NS::make<ModelDaemonSession>();
    session->caller = 501;
    for (quint64 base = 1; base <= 3; ++base) {
        auto rule = NS::make<FWRule>();
        rule->setProcessPath(QStringLiteral("/usr/bin/tool-%1").arg(base));
        rule->setUserID(501);
        rule->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, base));
        session->stored.append(rule);
    }
    auto profile = NS::make<FWProfile>();
    profile->setName(QStringLiteral("Work"));
    profile->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(10, 1));
    session->stored.append(profile);
    session->active = profile;
    FWSetDaemonProxyForTesting(session);
    FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
    FWCCoreModelSupport::Environment environment;
    environment.session = [session]() -> NS::Ref<FWDaemonProtocol> { return session; };
    auto bridge = FWCCoreModelSupport::makeSharedInstance(environment);
    if (!bridge)
        abort();
    auto adapter = NS::make<FWCCoreAdapter>();
    adapter->initWithBridge(bridge);
    document = new NS::Ref<FWCDocument>(NS::make<FWCDocument>(adapter));
    FWCSetRulesWindowProvider([](FWCDocument&) -> FWCRulesWindowCommands* { return &window; });
    alerts = new NS::ScriptedResponder; // answers every alert at once, for the life of the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QString url;
    if (data[0] % 2 == 0) {
        url = QString::fromUtf8(rest);
    } else {
        const auto stamp = uint32_t(NS::Clock::now() + 978307200.0);
        url = QStringLiteral("x-ferrowall-configuration:rpc?arg=") + detail::FWSealCommandArgument(rest, stamp);
    }
    if (const auto parsed = QVCommandURL::commandURLWithString(url, false))
        (*document)->openCommandURL(parsed);
    alerts->clear();
    return 0;
}
