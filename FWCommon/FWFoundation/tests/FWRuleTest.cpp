#include "FWRule.h"
#include "RecordingCoder.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <latch>
#include <set>
#include <thread>
#include <unistd.h>

using fwtest::RecordingCoder;

namespace {

FWRemoteEndpointRef addresses(const char* text)
{
    auto endpoint = FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(QString::fromLatin1(text));
    EXPECT_TRUE(endpoint) << text;
    return endpoint;
}

FWModelObjectIdentifierRef ident(quint64 base, quint64 version = 1)
{
    return FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, version);
}

// A rule for one user (501), any process, any endpoint, all ports, any protocol, outgoing, action allow.
FWRuleRef baseRule()
{
    auto rule = FWRule::initWithRemoteEndpoint(FWRemoteEndpoint::remoteEndpointAny(), FWRuleDirectionOutgoing);
    rule->setUserID(501);
    rule->setAction(FWRuleFilterActionAllow);
    return rule;
}

FWRuleRef fullRule()
{
    auto rule = FWRule::initWithRemoteEndpoint(addresses("10.0.0.1-10.0.0.9"), FWRuleDirectionIncoming);
    rule->setModelObjectID(ident(4242, 3));
    rule->setUserID(0);
    rule->setProcessPath(QStringLiteral("/Applications/Mail.app"));
    rule->setViaProcessPath(QStringLiteral("/usr/bin/helper"));
    rule->setModuleName(QStringLiteral("/Applications/Mail.app/Contents/MacOS/Mail"));
    rule->setCustomName(QStringLiteral("Mail"));
    rule->setPortRange({993, 2});
    rule->setProtocol(6);
    rule->setLifetime(FWRuleLifetimeUntilExpiryDate);
    rule->setExpiryDate(NS::Date(800000000.5));
    rule->setOrigin(FWRuleOriginFWC);
    rule->setAction(FWRuleFilterActionDeny);
    rule->setMonitor(FWRuleMonitorActionNotify);
    rule->setLogging(FWRuleLoggingOn);
    rule->setCustomHelpText(QStringLiteral("my note"));
    rule->setFactoryHelpText(QStringLiteral("#generated"));
    rule->setCreationDate(NS::Date(700000000.25));
    rule->setModificationDate(NS::Date(700000100.75));
    rule->setProfileModelObjectID(ident(77));
    rule->setProtected(true);
    rule->setDisabled(true);
    rule->setFactoryID(12);
    return rule;
}

} // namespace

TEST(FWRule, InitCoversEverythingForTheCurrentUser)
{
    NS::Clock::useVirtualTime(123456.0);
    FWRule rule;
    NS::Clock::useRealTime();
    EXPECT_EQ(rule.portRange(), (NS::Range{0, 65536}));
    EXPECT_EQ(rule.protocol(), 0u);
    ASSERT_TRUE(rule.remoteEndpoint());
    EXPECT_EQ(rule.remoteEndpoint()->type(), FWRemoteEndpointTypeAny);
    EXPECT_EQ(rule.direction(), FWRuleDirectionOutgoing);
    EXPECT_EQ(rule.userID(), std::optional<quint32>(getuid()));
    EXPECT_EQ(rule.lifetime(), FWRuleLifetimePermanent);
    EXPECT_EQ(rule.action(), FWRuleFilterActionNone);
    EXPECT_EQ(rule.creationDate(), NS::Date(123456.0));
    EXPECT_EQ(rule.modificationDate(), rule.creationDate());
    EXPECT_EQ(rule.modelObjectID(), nullptr);
    EXPECT_TRUE(rule.matchesAllApps());
    EXPECT_EQ(rule.flags(), 0);
    EXPECT_FALSE(rule.expiryDate());
}

TEST(FWRule, FlagsAreSeparateBits)
{
    FWRule rule;
    rule.setHidden(true);
    rule.setDeleted(true);
    EXPECT_EQ(rule.flags(), 0x24);
    rule.setHidden(false);
    EXPECT_EQ(rule.flags(), 0x20);
    EXPECT_TRUE(rule.isDeleted());
    EXPECT_FALSE(rule.isProtected() || rule.isApproved() || rule.isDisabled() || rule.isInformational());
    rule.setCreationDate(NS::Date(5));
    EXPECT_EQ(rule.modificationDate(), NS::Date(5));
}

TEST(FWRule, RuleForAConnectingProcess)
{
    struct Case {
        const char* via;
        const char* java;
        quint32 proc, parent, session;
        std::optional<quint32> owner;
        const char* expectedVia;
    } cases[] = {
        {nullptr, nullptr, 501, 0, 502, std::nullopt, nullptr}, // another login user: all users
        {nullptr, nullptr, 501, 0, 501, 501u, nullptr},
        {nullptr, nullptr, 201, 0, 201, 201u, nullptr},
        {nullptr, nullptr, 0, 0, 501, 0u, nullptr},
        {nullptr, nullptr, 70, 0, 501, 0u, nullptr},         // a system account
        {nullptr, nullptr, 4294967295u, 0, 501, 0u, nullptr},
        {nullptr, nullptr, 4294967294u, 0, 501, 0u, nullptr},
        {"/usr/bin/ssh", nullptr, 0, 501, 501, 0u, "/usr/bin/ssh"},
        {"/tmp/x/installer", nullptr, 0, 501, 501, 501u, nullptr},     // dropped; the parent decides
        {"/private/tmp/runner", nullptr, 501, 503, 501, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        auto rule = FWRule::initWithProcessPath(QStringLiteral("/usr/bin/curl"),
                                                c.via ? QString::fromLatin1(c.via) : QString(),
                                                c.java ? QString::fromLatin1(c.java) : QString(), c.proc, c.parent,
                                                c.session);
        SCOPED_TRACE(c.proc);
        EXPECT_EQ(rule->userID(), c.owner);
        EXPECT_EQ(rule->viaProcessPath(), c.expectedVia ? QString::fromLatin1(c.expectedVia) : QString());
        EXPECT_EQ(rule->remoteEndpoint(), nullptr);
        EXPECT_EQ(rule->direction(), FWRuleDirectionOutgoing);
        EXPECT_EQ(rule->processPath(), "/usr/bin/curl");
    }
    auto java = FWRule::initWithProcessPath(QStringLiteral("/usr/bin/java"), QString(), QStringLiteral("/opt/App.jar"),
                                            501, 0, 501);
    EXPECT_EQ(java->processPath(), "/opt/App.jar");
    EXPECT_EQ(java->moduleName(), "/usr/bin/java");
    EXPECT_EQ(java->_taskPriority(), 3);
}

TEST(FWRule, DerivedValues)
{
    const qint32 expected[] = {0, 0, 0, 0, 0, 0, 5, 4, 1, 3, 2, 6, 0, 0, 0, 1, 0, 0, 0};
    FWRule rule;
    for (int origin = 0; origin < 19; ++origin) {
        rule.setOrigin(FWRuleOrigin(origin == 18 ? 255 : origin));
        EXPECT_EQ(rule.suggestionType(), expected[origin]) << origin;
    }
    EXPECT_EQ(FWRule::suggestionFilterName(1), "suggestedLogin");
    EXPECT_EQ(FWRule::suggestionFilterName(6), "suggestedExpiredTemporary");
    EXPECT_TRUE(FWRule::suggestionFilterName(0).isNull());

    struct Task {
        const char *process, *via, *module;
        qint32 priority;
    } tasks[] = {
        {"p", "v", "m", 1}, {"p", "v", nullptr, 2}, {"p", nullptr, "m", 3}, {"p", nullptr, nullptr, 3},
        {nullptr, "v", "m", 3}, {nullptr, nullptr, "m", 3}, {nullptr, "v", nullptr, 4}, {nullptr, nullptr, nullptr, 5},
    };
    for (const auto& t : tasks) {
        FWRule r;
        r.setProcessPath(t.process ? QString::fromLatin1(t.process) : QString());
        r.setViaProcessPath(t.via ? QString::fromLatin1(t.via) : QString());
        r.setModuleName(t.module ? QString::fromLatin1(t.module) : QString());
        EXPECT_EQ(r._taskPriority(), t.priority);
        EXPECT_EQ(r.matchesAllApps(), t.priority == 5);
    }
    // The owner decides the scope.
    rule.setUserID(std::nullopt);
    EXPECT_EQ(rule.userScope(), 2);
    rule.setUserID(0);
    EXPECT_EQ(rule.userScope(), 1);
    rule.setUserID(501);
    EXPECT_EQ(rule.userScope(), 0);
}

TEST(FWRule, EqualityIgnoresOwnerAndCustomNameOnly)
{
    auto a = fullRule();
    auto b = std::static_pointer_cast<FWRule>(a->copy());
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->isEqualToRule(b.get()));
    EXPECT_EQ(b->customName(), "Mail"); // copied although not compared
    EXPECT_EQ(b->userID(), std::optional<quint32>(0));

    b->setCustomName(QStringLiteral("Other"));
    b->setUserID(std::nullopt);
    EXPECT_TRUE(a->isEqualToRule(b.get()));
    EXPECT_EQ(a->hash(), b->hash());

    using Change = std::function<void(FWRule&)>;
    const std::pair<const char*, Change> changes[] = {
        {"deleted", [](FWRule& r) { r.setDeleted(true); }},
        {"identifier", [](FWRule& r) { r.setModelObjectID(ident(4242, 4)); }},
        {"direction", [](FWRule& r) { r.setDirection(FWRuleDirectionOutgoing); }},
        {"ports", [](FWRule& r) { r.setPortRange({993, 3}); }},
        {"protocol", [](FWRule& r) { r.setProtocol(17); }},
        {"lifetime", [](FWRule& r) { r.setLifetime(FWRuleLifetimeUntilQuit); }},
        {"origin", [](FWRule& r) { r.setOrigin(FWRuleOriginAlert); }},
        {"action", [](FWRule& r) { r.setAction(FWRuleFilterActionAllow); }},
        {"monitor", [](FWRule& r) { r.setMonitor(FWRuleMonitorActionHide); }},
        {"logging", [](FWRule& r) { r.setLogging(FWRuleLoggingOff); }},
        {"profile", [](FWRule& r) { r.setProfileModelObjectID(nullptr); }},
        {"expiry", [](FWRule& r) { r.setExpiryDate(std::nullopt); }},
        {"process", [](FWRule& r) { r.setProcessPath(QString()); }},
        {"empty via", [](FWRule& r) { r.setViaProcessPath(QStringLiteral("")); }},
        {"module", [](FWRule& r) { r.setModuleName(QStringLiteral("x")); }},
        {"endpoint", [](FWRule& r) { r.setRemoteEndpoint(addresses("10.0.0.1")); }},
        {"no endpoint", [](FWRule& r) { r.setRemoteEndpoint(nullptr); }},
        {"custom help", [](FWRule& r) { r.setCustomHelpText(QString()); }},
        {"factory help", [](FWRule& r) { r.setFactoryHelpText(QStringLiteral("other")); }},
        {"creation", [](FWRule& r) { r.setCreationDate(NS::Date(1)); }},
        {"modification", [](FWRule& r) { r.setModificationDate(NS::Date(1)); }},
        {"factory id", [](FWRule& r) { r.setFactoryID(13); }},
    };
    for (const auto& [what, change] : changes) {
        auto c = std::static_pointer_cast<FWRule>(a->copy());
        change(*c);
        EXPECT_FALSE(a->isEqualToRule(c.get())) << what;
        EXPECT_FALSE(c->isEqual(a.get())) << what;
    }
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_TRUE(a->isEqual(a.get()));
}

TEST(FWRule, CopyIsIndependent)
{
    auto a = fullRule();
    auto b = std::static_pointer_cast<FWRule>(a->copy());
    b->setProcessPath(QStringLiteral("/bin/other"));
    b->setPortRange({1, 1});
    EXPECT_EQ(a->processPath(), "/Applications/Mail.app");
    EXPECT_EQ(a->portRange(), (NS::Range{993, 2}));
    EXPECT_TRUE(b->remoteEndpoint()->isEqual(a->remoteEndpoint().get()));
}

// --- Order of precedence --------------------------------------------------------------------------------------

TEST(FWRulePrecedence, EachStepSeparatesOtherwiseEqualRules)
{
    using Change = std::function<void(FWRule&)>;
    struct Case {
        const char* what;
        Change weaker;   // applied to the rule expected first (weaker)
        Change stronger; // applied to the rule expected later (stronger)
    } cases[] = {
        {"outgoing before incoming", [](FWRule&) {}, [](FWRule& r) { r.setDirection(FWRuleDirectionIncoming); }},
        {"global before profile", [](FWRule&) {}, [](FWRule& r) { r.setProfileModelObjectID(ident(9)); }},
        {"one user before system", [](FWRule&) {}, [](FWRule& r) { r.setUserID(0); }},
        {"any endpoint before addresses", [](FWRule&) {}, [](FWRule& r) { r.setRemoteEndpoint(addresses("10.0.0.1")); }},
        {"wider address set first", [](FWRule& r) { r.setRemoteEndpoint(addresses("10.0.0.0/24")); },
         [](FWRule& r) { r.setRemoteEndpoint(addresses("10.0.0.1")); }},
        {"all ports before a port", [](FWRule&) {}, [](FWRule& r) { r.setPortRange({80, 1}); }},
        {"any protocol before tcp", [](FWRule&) {}, [](FWRule& r) { r.setProtocol(6); }},
        {"any process before a process", [](FWRule&) {}, [](FWRule& r) { r.setProcessPath(QStringLiteral("/bin/x")); }},
        {"process before process with via", [](FWRule& r) { r.setProcessPath(QStringLiteral("/bin/x")); },
         [](FWRule& r) {
             r.setProcessPath(QStringLiteral("/bin/x"));
             r.setViaProcessPath(QStringLiteral("/bin/y"));
         }},
        {"all users before one user", [](FWRule& r) { r.setUserID(std::nullopt); }, [](FWRule&) {}},
        {"all users before system", [](FWRule& r) { r.setUserID(std::nullopt); }, [](FWRule& r) { r.setUserID(0); }},
        {"ask before none", [](FWRule& r) { r.setAction(FWRuleFilterActionAsk); },
         [](FWRule& r) { r.setAction(FWRuleFilterActionNone); }},
        {"none before allow", [](FWRule& r) { r.setAction(FWRuleFilterActionNone); }, [](FWRule&) {}},
        {"allow before deny", [](FWRule&) {}, [](FWRule& r) { r.setAction(FWRuleFilterActionDeny); }},
    };
    for (const auto& c : cases) {
        auto weak = baseRule();
        auto strong = baseRule();
        c.weaker(*weak);
        c.stronger(*strong);
        EXPECT_EQ(weak->comparePriority(strong.get()), -1) << c.what;
        EXPECT_EQ(strong->comparePriority(weak.get()), 1) << c.what;
    }
    auto a = baseRule();
    EXPECT_EQ(a->comparePriority(baseRule().get()), 0);
}

TEST(FWRulePrecedence, AutomaticOriginsIgnoreProfileMembership)
{
    for (int origin : {8, 9, 10, 14, 15}) {
        auto global = baseRule();
        auto inProfile = baseRule();
        inProfile->setProfileModelObjectID(ident(9));
        global->setOrigin(FWRuleOrigin(origin));
        EXPECT_EQ(global->comparePriority(inProfile.get()), 0) << origin;
        EXPECT_EQ(inProfile->comparePriority(global.get()), 0) << origin;
    }
    auto global = baseRule();
    auto inProfile = baseRule();
    inProfile->setProfileModelObjectID(ident(9));
    inProfile->setOrigin(FWRuleOriginAlert);
    EXPECT_EQ(global->comparePriority(inProfile.get()), -1);
}

TEST(FWRulePrecedence, OwnerPassesComeBeforeAndAfterTheEndpoint)
{
    // One user vs system is decided before the endpoint: the system rule wins despite a wider endpoint.
    auto oneUser = baseRule();
    oneUser->setRemoteEndpoint(addresses("10.0.0.1"));
    auto system = baseRule();
    system->setUserID(0);
    EXPECT_EQ(oneUser->comparePriority(system.get()), -1);

    // All users is only separated after endpoints, ports, protocol and process.
    auto allUsers = baseRule();
    allUsers->setUserID(std::nullopt);
    allUsers->setProtocol(6);
    auto mine = baseRule();
    EXPECT_EQ(allUsers->comparePriority(mine.get()), 1); // the protocol decided first
}

TEST(FWRulePrecedence, RuleWithoutEndpointYieldsZeroInTheEndpointStep)
{
    auto none = baseRule();
    none->setRemoteEndpoint(nullptr);
    auto some = baseRule();
    some->setRemoteEndpoint(addresses("10.0.0.1"));
    EXPECT_EQ(none->comparePriority(some.get()), 0);
    EXPECT_EQ(some->comparePriority(none.get()), 1); // the asymmetry the sort must tolerate
}

TEST(FWRulePrecedence, SortRunsFromWeakestToStrongestAndIsStable)
{
    auto deny = baseRule();
    deny->setAction(FWRuleFilterActionDeny);
    auto port = baseRule();
    port->setPortRange({443, 1});
    auto any = baseRule();
    auto anyAgain = baseRule(); // ties with `any`: keeps its place after it
    auto ask = baseRule();
    ask->setAction(FWRuleFilterActionAsk);
    auto incoming = baseRule();
    incoming->setDirection(FWRuleDirectionIncoming);

    std::vector<FWRuleRef> rules{incoming, deny, port, any, ask, anyAgain};
    FWRule::sortRulesByPriority(rules);
    const std::vector<FWRuleRef> expected{ask, any, anyAgain, deny, port, incoming};
    for (size_t i = 0; i < rules.size(); ++i)
        EXPECT_EQ(rules[i].get(), expected[i].get()) << i;

    QList<FWRuleRef> list{incoming, deny, port, any, ask, anyAgain};
    FWRule::sortRulesByPriority(list);
    for (qsizetype i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].get(), expected[size_t(i)].get()) << i;
}

TEST(FWRulePrecedence, InconsistentComparisonsSortWithoutHarm)
{
    // Origins that skip the profile step, and rules without endpoints, make cycles; the sort must still
    // finish with every rule present once.
    std::vector<FWRuleRef> rules;
    for (int i = 0; i < 600; ++i) {
        auto r = baseRule();
        if (i % 3 == 0)
            r->setProfileModelObjectID(ident(9));
        if (i % 5 == 0)
            r->setOrigin(FWRuleOriginAutomaticLogin);
        if (i % 7 == 0)
            r->setRemoteEndpoint(nullptr);
        if (i % 2 == 0)
            r->setUserID(0);
        if (i % 11 == 0)
            r->setAction(FWRuleFilterAction(200)); // outside the enumeration
        rules.push_back(r);
    }
    std::vector<FWRuleRef> sorted = rules;
    FWRule::sortRulesByPriority(sorted);
    ASSERT_EQ(sorted.size(), rules.size());
    std::set<FWRule*> seen;
    for (const auto& r : sorted)
        seen.insert(r.get());
    EXPECT_EQ(seen.size(), rules.size());
}

// --- Description --------------------------------------------------------------------------------------------

TEST(FWRule, DescriptionNamesTheFields)
{
    auto rule = fullRule();
    const QString text = rule->description();
    EXPECT_TRUE(text.contains(QLatin1String(", userID:0 processPath:Mail.app, viaProcessPath:helper, portRange:993-994, "
                                            "protocol:6, FWRuleLifetimeUntilExpiryDate, ")))
        << qPrintable(text);
    EXPECT_TRUE(text.contains(QLatin1String("FWRuleIsProtected, FWRuleIsDisabled, , FWRuleDirectionIncoming, "
                                            "FWRuleOriginFWC, FWRuleFilterActionDeny, FWRuleMonitorActionNotify, "
                                            "FWRuleLoggingOn, factoryID:12 REP:")))
        << qPrintable(text);

    FWRule odd;
    odd.setDirection(7);
    odd.setOrigin(FWRuleOrigin(7));
    odd.setUserID(std::nullopt);
    odd.setDeleted(true);
    const QString oddText = odd.description();
    EXPECT_TRUE(oddText.contains(QLatin1String("userID:(null) processPath:(null),"))) << qPrintable(oddText);
    EXPECT_TRUE(oddText.contains(QLatin1String("(null), , FWRuleDirection !!INVALID!!, (null), FWRuleFilterActionNone")))
        << qPrintable(oddText);
    EXPECT_TRUE(oddText.contains(QLatin1String("portRange:0-65535,"))) << qPrintable(oddText);
}

// --- Coding -------------------------------------------------------------------------------------------------

TEST(FWRuleCoding, FieldsAndOrderOfBothCodings)
{
    auto rule = fullRule();
    RecordingCoder keyed = fwtest::encodeWith(*rule, true);
    EXPECT_EQ(keyed.layout(),
              "modelObjectID:@ version:i userID:@ processPath:@ viaProcessPath:@ moduleName:@ customName:@ "
              "remoteEndpoint:@ portRangeLocation:i portRangeLength:i protocol:i lifetime:i expiryDateInterval:d "
              "origin:i action:i monitor:i logging:i customHelpText:@ factoryHelpText:@ creationDateInterval:d "
              "modificationDateInterval:d profileModelObjectID:@ flags:i direction:i factoryID:i");
    EXPECT_EQ(keyed.find("version")->value.toInt(), 300);
    auto back = fwtest::decodeWith<FWRule>(keyed);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqualToRule(rule.get()));
    EXPECT_EQ(back->userID(), rule->userID());
    EXPECT_EQ(back->customName(), "Mail");

    RecordingCoder seq = fwtest::encodeWith(*rule, false);
    EXPECT_EQ(seq.layout(), "@ i @ @ @ @ @ @ i i i i d i i i i @ @ d d @ i i i");
    auto fromSeq = fwtest::decodeWith<FWRule>(seq);
    ASSERT_TRUE(fromSeq);
    EXPECT_TRUE(fromSeq->isEqualToRule(rule.get()));
}

TEST(FWRuleCoding, ExpiryIntervalIsOnlyKeyedWhenSetAndZeroMeansNone)
{
    FWRule rule;
    RecordingCoder keyed = fwtest::encodeWith(rule, true);
    EXPECT_FALSE(keyed.containsValueForKey("expiryDateInterval"));
    EXPECT_FALSE(fwtest::decodeWith<FWRule>(keyed)->expiryDate());

    RecordingCoder seq = fwtest::encodeWith(rule, false);
    EXPECT_EQ(seq.entries[12].kind, 'd');
    EXPECT_EQ(seq.entries[12].value.toDouble(), 0.0);
    EXPECT_FALSE(fwtest::decodeWith<FWRule>(seq)->expiryDate());

    rule.setExpiryDate(NS::Date(0.0)); // the reference date itself travels as "none"
    RecordingCoder reference = fwtest::encodeWith(rule, false);
    EXPECT_FALSE(fwtest::decodeWith<FWRule>(reference)->expiryDate());
}

TEST(FWRuleCoding, OlderPortRangeKeys)
{
    auto rule = fullRule();
    RecordingCoder start = fwtest::encodeWith(*rule, true);
    start.remove("portRangeLocation");
    start.set("portRangeStart", 'i', 8000);
    start.set("portRangeLength", 'i', 10);
    EXPECT_EQ(fwtest::decodeWith<FWRule>(start)->portRange(), (NS::Range{8000, 10}));

    RecordingCoder range = fwtest::encodeWith(*rule, true);
    range.set("portRange", '@', QVariant::fromValue(NS::Range{22, 1}));
    range.set("portRangeStart", 'i', 8000);
    EXPECT_EQ(fwtest::decodeWith<FWRule>(range)->portRange(), (NS::Range{22, 1}));

    // Missing dates read as the reference date.
    RecordingCoder dates = fwtest::encodeWith(*rule, true);
    dates.remove("creationDateInterval");
    EXPECT_EQ(fwtest::decodeWith<FWRule>(dates)->creationDate(), NS::Date(0));
}

TEST(FWRuleCoding, StoredValuesAreReadAsStored)
{
    // One-byte fields keep the low 8 bits; values outside the enumerations, ports and protocols are kept as
    // they were stored (ports as signed 32-bit numbers widened to the range's fields).
    struct Case {
        const char* key;
        qint32 stored;
        std::function<qint64(const FWRule&)> read;
        qint64 expected;
    } cases[] = {
        {"lifetime", 6, [](const FWRule& r) { return qint64(r.lifetime()); }, 6},
        {"lifetime", 0x102, [](const FWRule& r) { return qint64(r.lifetime()); }, 2},
        {"origin", 16, [](const FWRule& r) { return qint64(r.origin()); }, 16},
        {"action", 257, [](const FWRule& r) { return qint64(r.action()); }, 1},
        {"action", -1, [](const FWRule& r) { return qint64(r.action()); }, 255},
        {"monitor", 3, [](const FWRule& r) { return qint64(r.monitor()); }, 3},
        {"direction", 2, [](const FWRule& r) { return qint64(r.direction()); }, 2},
        {"protocol", 256, [](const FWRule& r) { return qint64(r.protocol()); }, 256},
        {"portRangeLength", 65537, [](const FWRule& r) { return qint64(r.portRange().length); }, 65537},
        {"portRangeLocation", -1, [](const FWRule& r) { return qint64(r.portRange().location); }, -1},
    };
    for (const auto& c : cases) {
        RecordingCoder coder = fwtest::encodeWith(*fullRule(), true);
        coder.set(QString::fromLatin1(c.key), 'i', c.stored);
        auto rule = fwtest::decodeWith<FWRule>(coder);
        ASSERT_TRUE(rule) << c.key << " " << c.stored;
        EXPECT_EQ(c.read(*rule), c.expected) << c.key << " " << c.stored;
    }

    // The same over the daemon link: origin is the 14th value of the stream.
    RecordingCoder seq = fwtest::encodeWith(*fullRule(), false);
    seq.entries[13].value = 0x163;
    auto rule = fwtest::decodeWith<FWRule>(seq);
    ASSERT_TRUE(rule);
    EXPECT_EQ(quint8(rule->origin()), 0x63);
    EXPECT_FALSE(rule->description().isEmpty()); // an origin without a name prints as a missing value
    EXPECT_EQ(rule->suggestionType(), 0);
}

TEST(FWRuleCoding, WrongTypesAndInvalidDatesAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* key;
        char kind;
        QVariant value;
    } keyedCases[] = {
        {"userID", '@', QStringLiteral("501")},
        {"userID", '@', QVariant::fromValue<qint64>(-1)}, {"userID", '@', QVariant::fromValue<qint64>(1ll << 32)},
        {"processPath", '@', 42},     {"remoteEndpoint", '@', QStringLiteral("any")},
        {"remoteEndpoint", '@', NS::wrap(NS::make<FWRule>())}, {"profileModelObjectID", '@', QVariantList{}},
        {"portRange", '@', QStringLiteral("{0, 5}")},
        {"creationDateInterval", '@', QStringLiteral("yesterday")},
        {"creationDateInterval", 'd', nan}, {"modificationDateInterval", 'd', -inf},
        {"expiryDateInterval", 'd', inf}, {"expiryDateInterval", 'd', 1e300},
    };
    for (const auto& c : keyedCases) {
        RecordingCoder coder = fwtest::encodeWith(*fullRule(), true);
        coder.set(QString::fromLatin1(c.key), c.kind, c.value);
        EXPECT_EQ(fwtest::decodeWith<FWRule>(coder), nullptr) << c.key << " " << qPrintable(c.value.toString());
    }

    // Sequential: a wrong kind, a short stream, an invalid date.
    RecordingCoder shortStream = fwtest::encodeWith(*fullRule(), false);
    shortStream.entries.resize(10);
    EXPECT_EQ(fwtest::decodeWith<FWRule>(shortStream), nullptr);
    RecordingCoder wrongKind = fwtest::encodeWith(*fullRule(), false);
    wrongKind.entries[1].kind = 'd';
    EXPECT_EQ(fwtest::decodeWith<FWRule>(wrongKind), nullptr);
    for (int index : {12, 19, 20}) { // expiry, creation, modification
        RecordingCoder badDate = fwtest::encodeWith(*fullRule(), false);
        badDate.entries[size_t(index)].value = nan;
        EXPECT_EQ(fwtest::decodeWith<FWRule>(badDate), nullptr) << index;
    }
}

TEST(FWRuleCoding, DateSettersRefuseInvalidDates)
{
    FWRule rule;
    const NS::Date before = rule.creationDate();
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e200}) {
        EXPECT_THROW(rule.setCreationDate(NS::Date(bad)), NS::Exception);
        EXPECT_THROW(rule.setModificationDate(NS::Date(bad)), NS::Exception);
        EXPECT_THROW(rule.setExpiryDate(NS::Date(bad)), NS::Exception);
    }
    EXPECT_EQ(rule.creationDate(), before);
    EXPECT_EQ(rule.modificationDate(), before);
    EXPECT_FALSE(rule.expiryDate());
    rule.setExpiryDate(NS::Date::distantFuture());
    EXPECT_EQ(rule.expiryDate(), NS::Date::distantFuture());
}

// --- Key-value coding -----------------------------------------------------------------------------------------

namespace {
struct KeyRecorder : NS::Object {
    QStringList keys;
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*) override
    {
        keys << keyPath;
    }
};
} // namespace

TEST(FWRule, FieldsAreReachableByKey)
{
    auto rule = fullRule();
    EXPECT_EQ(rule->valueForKey(QStringLiteral("processPath")).toString(), "/Applications/Mail.app");
    EXPECT_EQ(rule->valueForKey(QStringLiteral("userID")).toLongLong(), 0);
    EXPECT_EQ(rule->valueForKey(QStringLiteral("userScope")).toInt(), 1);
    rule->setValueForKey(QVariant(), QStringLiteral("processPath"));
    EXPECT_TRUE(rule->processPath().isNull());
    EXPECT_FALSE(rule->valueForKey(QStringLiteral("processPath")).isValid()); // nil reads as nil
    rule->setValueForKey(3, QStringLiteral("action"));
    EXPECT_EQ(rule->action(), FWRuleFilterActionAsk);
    rule->setValueForKey(QVariant(), QStringLiteral("userID"));
    EXPECT_EQ(rule->userID(), std::nullopt);
    EXPECT_THROW(rule->setValueForKey(QVariant(), QStringLiteral("protocol")), NS::Exception); // scalar

    auto observer = NS::make<KeyRecorder>();
    rule->addObserver(observer.get(), QStringLiteral("deleted"));
    rule->addObserver(observer.get(), QStringLiteral("userScope"));
    rule->setDeleted(true);
    rule->setUserID(501);
    EXPECT_EQ(observer->keys, (QStringList{"deleted", "userScope"}));
    rule->removeObserver(observer.get(), QStringLiteral("deleted"));
    rule->removeObserver(observer.get(), QStringLiteral("userScope"));
}

TEST(FWRule, ObjectPropertiesAreReadWhole)
{
    // One thread writes port ranges whose two numbers agree, and paths; readers never see a torn value.
    auto rule = baseRule();
    rule->setPortRange({1, 1});
    std::atomic<bool> done{false};
    std::latch start(2);
    std::thread writer([&] {
        start.arrive_and_wait();
        for (quint64 i = 1; i < 20000; ++i) {
            rule->setPortRange({i % 30000, i % 30000});
            rule->setProcessPath(i % 2 ? QStringLiteral("/bin/odd") : QStringLiteral("/bin/even"));
        }
        done = true;
    });
    start.arrive_and_wait();
    bool torn = false;
    while (!done) {
        const NS::Range r = rule->portRange();
        const QString path = rule->processPath();
        torn = torn || r.location != r.length || (path != "/bin/odd" && path != "/bin/even" && !path.isNull());
    }
    writer.join();
    EXPECT_FALSE(torn);
}
