// Rows of the rules table: the comparators the table sorts with (total over every pair, nil included),
// the row colours, the key-value access the sorts use, and the icon of a group of rows.

#include "FWCRuleDisplayContext.h"

#include "FWCConcreteRule.h"
#include "FWCDestination.h"
#include "FWCFileIconTransformer.h"
#include "FWDaemonProxy.h"
#include "ModelDaemonSession.h"

#include "appkit/Color.h"
#include "foundation/Values.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct RowSpec {
    const char* name;   // custom name; nullptr: none
    const char* path;   // nullptr: any process
    NS::Ref<FWCDestination> destination;
    NS::Range ports{0, 65536};
};

NS::Ref<FWCRule> makeRule(const RowSpec& spec)
{
    auto rule = NS::make<FWCConcreteRule>();
    rule->initWithModelObjectIdentifier(QVariant());
    rule->setCustomRuleName(spec.name ? QString::fromLatin1(spec.name) : QString());
    rule->setProcessPath(spec.path ? QString::fromLatin1(spec.path) : QString());
    rule->setDestination(spec.destination);
    rule->setPortRange(spec.ports);
    return rule;
}

using Comparator = int (FWCRuleDisplayContext::*)(const FWCRuleDisplayContext*) const;

TEST(FWCRuleDisplayContext, EveryComparatorIsTotalOverEveryPairNilIncluded)
{
    const auto hosts = FWCDestination::destinationWithHostnames({QStringLiteral("b.example.org")});
    const auto otherHosts = FWCDestination::destinationWithHostnames({QStringLiteral("a.example.org")});
    const auto shared = makeRule({"Mail", "/bin/mail", hosts});
    QList<NS::Ref<FWCRuleDisplayContext>> rows = {
        FWCRuleDisplayContext::contextForRule(makeRule({"Mail", "/bin/mail", hosts})),
        FWCRuleDisplayContext::contextForRule(makeRule({"Mail", "/bin/mail", hosts})), // equal in every shown value
        FWCRuleDisplayContext::contextForRule(makeRule({"mail", "/bin/mail", otherHosts})),
        FWCRuleDisplayContext::contextForRule(makeRule({nullptr, "/bin/mail", nullptr, {80, 1}})),
        FWCRuleDisplayContext::contextForRule(makeRule({nullptr, nullptr, nullptr})),
        FWCRuleDisplayContext::contextForRule(makeRule({"", nullptr, FWCDestination::destinationWithType(FWCDestinationTypeAny)})),
        FWCRuleDisplayContext::contextForRule(makeRule({"Other", "/bin/other", hosts})),
        FWCRuleDisplayContext::contextForRule(shared),
        FWCRuleDisplayContext::contextForRule(shared), // two rows of one rule
        FWCRuleDisplayContext::contextForRule(nullptr),
        FWCRuleDisplayContext::contextForRule(nullptr),
    };
    // Rows of the same name in two groups, and two rows of one group.
    const auto group = FWCRuleGroup::ruleGroup(), otherGroup = FWCRuleGroup::ruleGroup();
    rows[0]->joinRuleGroup(group);
    rows[1]->joinRuleGroup(group);
    rows[2]->joinRuleGroup(otherGroup);

    const struct {
        const char* name;
        Comparator compare;
        bool neverZero; // for two distinct rows
    } comparators[] = {
        {"name and precedence", &FWCRuleDisplayContext::compareNameAndPrecedence, false},
        {"name and destination", &FWCRuleDisplayContext::compareNameAndDestination, true},
        {"precedence", &FWCRuleDisplayContext::comparePrecedence, false},
        {"destination", &FWCRuleDisplayContext::compareDestination, true},
    };
    for (const auto& c : comparators) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const auto* a = rows[i].get();
            EXPECT_EQ((a->*c.compare)(a), 0) << c.name << ": row " << i << " with itself";
            EXPECT_EQ((a->*c.compare)(nullptr), -1) << c.name << ": no row comes last";
            for (qsizetype j = 0; j < rows.size(); ++j) {
                if (i == j)
                    continue;
                const auto* b = rows[j].get();
                const int ab = (a->*c.compare)(b), ba = (b->*c.compare)(a);
                EXPECT_EQ(ab, -ba) << c.name << ": rows " << i << " and " << j;
                EXPECT_TRUE(ab >= -1 && ab <= 1);
                if (c.neverZero)
                    EXPECT_NE(ab, 0) << c.name << ": rows " << i << " and " << j;
            }
        }
    }
    // Transitivity of the orders that never tie, over every triple.
    for (const auto& c : comparators) {
        if (!c.neverZero)
            continue;
        for (const auto& a : rows)
            for (const auto& b : rows)
                for (const auto& x : rows)
                    if ((a.get()->*c.compare)(b.get()) < 0 && (b.get()->*c.compare)(x.get()) < 0)
                        EXPECT_LT((a.get()->*c.compare)(x.get()), 0) << c.name;
    }
}

TEST(FWCRuleDisplayContext, TheVisibleOrderOfRows)
{
    const auto hosts = [](const char* name) { return FWCDestination::destinationWithHostnames({QString::fromLatin1(name)}); };
    const auto order = [](Comparator compare, const RowSpec& first, const RowSpec& second) {
        const auto a = FWCRuleDisplayContext::contextForRule(makeRule(first));
        const auto b = FWCRuleDisplayContext::contextForRule(makeRule(second));
        return (a.get()->*compare)(b.get());
    };
    const Comparator byName = &FWCRuleDisplayContext::compareNameAndDestination;
    const Comparator byDestination = &FWCRuleDisplayContext::compareDestination;
    const auto addresses = FWCDestination::destinationWithAddressDisplayString(QStringLiteral("10.0.0.1"));
    const auto local = FWCDestination::destinationWithType(FWCDestinationTypeLocalNetwork);
    const struct {
        const char* what;
        Comparator compare;
        RowSpec first, second;
    } cases[] = {
        {"names ignore case", byName, {"apple", "/bin/x", hosts("a.org")}, {"Banana", "/bin/x", hosts("a.org")}},
        {"no name and no process sorts under the empty name, before named rules", byName,
         {nullptr, nullptr, hosts("z.org")}, {"a", "/bin/x", hosts("a.org")}},
        {"without a custom name the process name is the name", byName,
         {"", "/bin/a", hosts("z.org")}, {"b", nullptr, hosts("a.org")}},
        {"equal names: by process path, none first", byName, {"n", nullptr, hosts("z.org")}, {"n", "/bin/a", hosts("a.org")}},
        {"equal names and paths: by destination", byName, {"n", "/bin/a", hosts("a.org")}, {"n", "/bin/a", hosts("b.org")}},
        {"a destination before none", byDestination, {"n", "/bin/a", hosts("z.org")}, {"n", "/bin/a", nullptr}},
        {"destination types ascending", byDestination, {"n", "/bin/a", hosts("z.org")}, {"n", "/bin/a", addresses}},
        {"an argument before none", byDestination, {"n", "/bin/a", addresses}, {"n", "/bin/a", local}},
        {"arguments literally", byDestination, {"n", "/bin/a", hosts("a.example.org")}, {"n", "/bin/a", hosts("b.org")}},
        {"port start ascending", byDestination, {"n", "/bin/a", local, {80, 1}}, {"n", "/bin/a", local, {443, 1}}},
        {"port length ascending", byDestination, {"n", "/bin/a", local, {80, 1}}, {"n", "/bin/a", local, {80, 2}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(order(c.compare, c.first, c.second), -1) << c.what;
        EXPECT_EQ(order(c.compare, c.second, c.first), 1) << c.what;
    }
}

TEST(FWCRuleDisplayContext, RowColoursFlagsAndKeys)
{
    const auto rule = makeRule({"Mail", "/bin/mail", nullptr});
    const auto row = FWCRuleDisplayContext::contextForRule(rule);
    EXPECT_EQ(row->backgroundColorIndex(), 0u);
    EXPECT_FALSE(row->isFirstInGroup() || row->isLastInGroup() || row->previousIsSelected() || row->nextIsSelected());
    const auto colors = NS::Color::controlAlternatingRowBackgroundColors();
    ASSERT_EQ(colors.size(), 2);
    row->setTableRowBackgroundColorIndex(5);
    EXPECT_EQ(row->tableRowBackgroundColor(), colors[1]);
    row->setIsFirstInGroup(true);
    row->setNextIsSelected(true);
    EXPECT_TRUE(row->isFirstInGroup());
    EXPECT_FALSE(row->isLastInGroup());
    EXPECT_TRUE(row->nextIsSelected());
    EXPECT_FALSE(row->previousIsSelected());

    EXPECT_EQ(NS::unwrapObject(row->valueForKey(QStringLiteral("sortByPrecedenceDisplayContext"))), row);
    EXPECT_EQ(NS::unwrapObject(row->valueForKey(QStringLiteral("sortByNameDisplayContext"))), row);
    EXPECT_EQ(NS::unwrapObject(row->valueForKey(QStringLiteral("rule"))), rule);
    EXPECT_EQ(row->valueForKey(QStringLiteral("customRuleName")).toString(), QStringLiteral("Mail"));

    EXPECT_FALSE(row->smallApplicationIcon()) << "no group, no icon";
    const auto first = FWCRuleGroup::ruleGroup(), second = FWCRuleGroup::ruleGroup();
    row->joinRuleGroup(first);
    row->joinRuleGroup(second);
    EXPECT_EQ(row->ruleGroup(), first) << "the first group joined stays";
    EXPECT_EQ(first->rules().size(), 2);
    EXPECT_TRUE(second->rules().isEmpty());
}

// A tree with an application, an application under a Library folder and a tool.
class GroupIcons : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Whether a rule is active (its icon dims when not) comes from the daemon's filter state.
        FWSetDaemonProxyForTesting(m_session);
        FWCFileIconTransformer::resetIconCachesForTesting();
        bundle(QStringLiteral("App.app"), QStringLiteral("App"));
        bundle(QStringLiteral("Library/Helper.app"), QStringLiteral("Helper"));
        write(QStringLiteral("bin/tool"), true);
    }
    void TearDown() override { FWCFileIconTransformer::resetIconCachesForTesting(); }
    QString path(const QString& relative) const { return m_tree.path() + u'/' + relative; }
    void write(const QString& relative, bool executable, const QByteArray& contents = "\x7f" "ELF")
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        f.close();
        f.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                    : QFile::ReadOwner | QFile::WriteOwner);
    }
    void bundle(const QString& name, const QString& executable)
    {
        write(name + "/Contents/Info.plist", false,
              ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>" + executable + "</string>"
               "<key>CFBundlePackageType</key><string>APPL</string></dict></plist>").toUtf8());
        write(name + "/Contents/MacOS/" + executable, true);
    }
    NS::Ref<FWCRule> ruleFor(const QString& processPath, const char* name = nullptr)
    {
        auto rule = makeRule({name, nullptr, nullptr});
        rule->setProcessPath(processPath);
        return rule;
    }
    QTemporaryDir m_tree;
    NS::Ref<ModelDaemonSession> m_session = NS::make<ModelDaemonSession>();
};

TEST_F(GroupIcons, WeightsOfProcesses)
{
    EXPECT_EQ(FWCRuleGroup::iconWeightForProcessPath(path("App.app/Contents/MacOS/App")), 10);
    EXPECT_EQ(FWCRuleGroup::iconWeightForProcessPath(path("Library/Helper.app/Contents/MacOS/Helper")), 9);
    EXPECT_EQ(FWCRuleGroup::iconWeightForProcessPath(path("bin/tool")), 5);
    EXPECT_EQ(FWCRuleGroup::iconWeightForProcessPath(QString()), 4);
    EXPECT_EQ(FWCRuleGroup::iconWeightForProcessPath(QStringLiteral("curl")), 3);
    EXPECT_EQ(FWCRuleGroup::iconWeightForProcessPath(path("missing")), 1);
}

TEST_F(GroupIcons, TheApplicationGivesTheIconWhateverTheOrder)
{
    const QString app = path("App.app/Contents/MacOS/App"), tool = path("bin/tool");
    for (const bool appFirst : {true, false}) {
        const auto group = FWCRuleGroup::ruleGroup();
        const auto appRule = ruleFor(app), toolRule = ruleFor(tool);
        group->appendRuleToGroup(appFirst ? appRule : toolRule);
        group->appendRuleToGroup(appFirst ? toolRule : appRule);
        EXPECT_EQ(group->iconRule(), appRule) << appFirst;
        EXPECT_TRUE(group->icon());
    }
    // One process weighs once, at its first rule; of equal weights the first rule wins.
    const auto group = FWCRuleGroup::ruleGroup();
    const auto first = ruleFor(tool, "first"), second = ruleFor(tool, "second");
    group->appendRuleToGroup(first);
    group->appendRuleToGroup(second);
    EXPECT_EQ(group->iconRule(), first);
}

TEST_F(GroupIcons, AddingARuleWeighsTheRulesAgain)
{
    const auto group = FWCRuleGroup::ruleGroup();
    EXPECT_FALSE(group->icon()) << "an empty group has no icon";
    const auto toolRule = ruleFor(path("bin/tool"));
    group->appendRuleToGroup(toolRule);
    const auto toolIcon = group->icon();
    ASSERT_TRUE(toolIcon);
    EXPECT_EQ(group->icon(), toolIcon) << "cached";
    const auto helper = ruleFor(path("Library/Helper.app/Contents/MacOS/Helper"));
    group->appendRuleToGroup(helper);
    EXPECT_EQ(group->iconRule(), helper);
    EXPECT_TRUE(group->icon());
}

} // namespace
