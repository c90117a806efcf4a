// How far one rule lies inside another: the degree table over pairs of rules that differ in one compared
// property at a time, in both directions where the asymmetry matters.

#include "FWCRuleResemblance.h"

#include "FWCConcreteRule.h"
#include "FWCDestination.h"
#include "FWCProfile.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Edit = std::function<void(FWCRule&)>;

NS::Ref<FWCRule> ruleWith(const Edit& edit)
{
    auto rule = NS::make<FWCConcreteRule>();
    rule->initWithModelObjectIdentifier(QVariant());
    rule->setProcessPath(QStringLiteral("/bin/a"));
    rule->setDestination(FWCDestination::destinationWithType(FWCDestinationTypeAny));
    if (edit)
        edit(*rule);
    return rule;
}

Edit ports(quint64 start, quint64 length)
{
    return [=](FWCRule& r) { r.setPortRange(NS::Range{start, length}); };
}
Edit resemblanceHosts(QStringList names)
{
    return [=](FWCRule& r) { r.setDestination(FWCDestination::destinationWithHostnames(names)); };
}
Edit domains(QStringList names)
{
    return [=](FWCRule& r) { r.setDestination(FWCDestination::destinationWithDomainNames(names)); };
}
Edit addresses(QString text)
{
    return [=](FWCRule& r) { r.setDestination(FWCDestination::destinationWithAddressDisplayString(text)); };
}
Edit both(Edit a, Edit b)
{
    return [=](FWCRule& r) {
        a(r);
        b(r);
    };
}

TEST(FWCRuleResemblance, DegreesOfOneRuleAgainstAnother)
{
    const auto profile = NS::make<FWCConcreteProfile>();
    const auto otherProfile = NS::make<FWCConcreteProfile>();
    const Edit none;
    const Edit incoming = [](FWCRule& r) { r.setDirection(FWCRuleDirectionIncoming); };
    const Edit tcp = [](FWCRule& r) { r.setProtocol(6); };
    const Edit user501 = [](FWCRule& r) { r.setUserID(QVariant(quint32(501))); };
    const Edit inProfile = [=](FWCRule& r) { r.setProfile(profile); };
    const Edit inOtherProfile = [=](FWCRule& r) { r.setProfile(otherProfile); };
    const Edit anyProcess = [](FWCRule& r) { r.setProcessPath(QString()); };
    const Edit processB = [](FWCRule& r) { r.setProcessPath(QStringLiteral("/bin/b")); };
    const Edit viaC = [](FWCRule& r) { r.setViaProcessPath(QStringLiteral("/bin/c")); };
    const Edit module = [](FWCRule& r) { r.setModuleName(QStringLiteral("m")); };
    struct Case {
        const char* what;
        Edit s, o;
        int options;
        int expected;
    } cases[] = {
        {"equal in every compared property", none, none, 0, 3},
        {"other directions", incoming, none, 1, 0},
        {"other directions, reversed", none, incoming, 1, 0},
        {"any protocol against TCP", none, tcp, 0, 0},
        {"TCP against any protocol", tcp, none, 0, 2},
        {"all ports against port 80", none, ports(80, 1), 1, 1},
        {"port 80 against all ports", ports(80, 1), none, 0, 2},
        {"all ports against port 80 of the same process", none, ports(80, 1), 0, 0},
        {"disjoint ports", ports(80, 1), ports(443, 1), 0, 0},
        {"any user against one user", none, user501, 0, 0},
        {"one user against any user", user501, none, 0, 2},
        {"the same profile", inProfile, inProfile, 0, 3},
        {"no profile against a profile", none, inProfile, 0, 0},
        {"another profile", inOtherProfile, inProfile, 0, 0},
        {"a profile against none", inProfile, none, 0, 2},
        {"profiles not compared", inOtherProfile, inProfile, 2, 3},
        {"the destination any against host names", none, resemblanceHosts({"www.example.org"}), 0, 0},
        {"host names against the destination any", resemblanceHosts({"www.example.org"}), none, 0, 2},
        {"a host in the domain", resemblanceHosts({"www.example.org"}), domains({"example.org"}), 0, 2},
        {"a host that only ends with the domain's text", resemblanceHosts({"badexample.org"}), domains({"example.org"}), 0, 0},
        {"the domain's own name as a host", resemblanceHosts({"example.org"}), domains({"example.org"}), 0, 2},
        {"the same domains", domains({"example.org", "example.net"}), domains({"example.net", "example.org"}), 0, 3},
        {"a subdomain", domains({"a.example.org"}), domains({"example.org"}), 0, 2},
        {"a name matching two names of the other counts once",
         domains({"a.example.org", "b.example.net"}), domains({"example.org", "a.example.org"}), 0, 1},
        {"the same host names", resemblanceHosts({"a.example.org", "b.example.org"}), resemblanceHosts({"a.example.org", "b.example.org"}), 0, 3},
        {"fewer host names", resemblanceHosts({"a.example.org"}), resemblanceHosts({"a.example.org", "b.example.org"}), 0, 2},
        {"some host names", resemblanceHosts({"a.example.org", "z.example.org"}), resemblanceHosts({"a.example.org", "b.example.org"}), 0, 1},
        {"other host names", resemblanceHosts({"z.example.org"}), resemblanceHosts({"a.example.org"}), 0, 0},
        {"addresses inside", addresses("10.0.0.0-10.0.0.255"), addresses("10.0.0.0-10.0.1.255"), 0, 2},
        {"addresses sharing one boundary address", addresses("10.0.0.0-10.0.0.255"), addresses("10.0.0.255-10.0.1.255"), 0, 0},
        {"addresses overlapping", addresses("10.0.0.0-10.0.0.255"), addresses("10.0.0.128-10.0.1.255"), 0, 1},
        {"the same addresses", addresses("10.0.0.0-10.0.0.255"), addresses("10.0.0.0-10.0.0.255"), 0, 3},
        {"one process against another", none, processB, 0, 0},
        {"one process against another, by presence only", none, processB, 1, 3},
        {"a process against any process", none, anyProcess, 0, 2},
        {"any process against a process", anyProcess, none, 0, 0},
        {"any process against a process, by presence only", anyProcess, none, 1, 0},
        {"ports that only overlap, one process, by presence only", ports(80, 10), ports(85, 10), 1, 1},
        {"ports that only overlap, one process", ports(80, 10), ports(85, 10), 0, 0},
        {"ports that only overlap, one via process, by presence only", both(viaC, ports(80, 10)), both(viaC, ports(85, 10)), 1, 0},
        {"a via process against none", viaC, none, 1, 2},
        {"a module against none", module, none, 0, 2},
        {"no module against a module", none, module, 0, 0},
    };
    for (const Case& c : cases) {
        const auto s = ruleWith(c.s), o = ruleWith(c.o);
        EXPECT_EQ(s->resemblanceWithRule(o.get(), c.options), c.expected) << c.what;
    }
    EXPECT_EQ(ruleWith(none)->resemblanceWithRule(nullptr, 0), 0);
}

TEST(FWCRuleResemblance, RulesEqualInEveryComparedPropertyAreTheSameBothWays)
{
    const Edit edit = [](FWCRule& r) {
        r.setProtocol(17);
        r.setPortRange(NS::Range{53, 1});
        r.setUserID(QVariant(quint32(0)));
        r.setDestination(FWCDestination::destinationWithHostnames({QStringLiteral("dns.example.org")}));
        r.setViaProcessPath(QStringLiteral("/bin/c"));
    };
    const auto a = ruleWith(edit), b = ruleWith(edit);
    EXPECT_EQ(a->resemblanceWithRule(b.get(), 0), 3);
    EXPECT_EQ(b->resemblanceWithRule(a.get(), 0), 3);
    EXPECT_EQ(a->resemblanceWithRule(b.get(), 1), 3);
}

} // namespace
