// The sidebar's scopes as data: badge kinds and colours, the title, icon and description of a scope with its
// markup (inline images, help links), and the counting that sets the badges and hides the suggestion rows
// that list nothing.

#include "FWCFilterScopes.h"

#include "FWCConcreteRule.h"
#include "FWCCoreRuleProxy.h"
#include "FWCSourceListNode.h"
#include "FWCUserDefaults.h"
#include "FakeDaemonSession.h"

#include "FWDaemonProxy.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextAttachment.h"
#include "foundation/AttributedString.h"
#include "foundation/Set.h"

#include <gtest/gtest.h>

namespace {

NS::Ref<FWCRule> rule(const QString& name, const std::function<void(FWCRule&)>& adjust = {})
{
    auto r = NS::make<FWCConcreteRule>();
    r->initWithModelObjectIdentifier(QVariant());
    r->setCustomRuleName(name);
    r->setProcessPath(QStringLiteral("/bin/sh"));
    r->setApproved(true);
    if (adjust)
        adjust(*r);
    return r;
}

// A suggestion of a type (1 login ... 6 expired temporary rules), approved or not.
NS::Ref<FWCRule> suggestion(qint64 type, bool approved)
{
    static const int originOfType[] = {0, 8, 10, 9, 7, 6, 11};
    auto proxy = NS::make<FWCCoreRuleProxy>();
    proxy->initWithModelObjectIdentifier(QVariant());
    proxy->setProcessPath(QStringLiteral("/bin/sh"));
    proxy->setOrigin(originOfType[type]);
    proxy->setAction(FWCRuleActionNone);
    proxy->setApproved(approved);
    return proxy;
}

class SidebarTree {
public:
    NS::Ref<FWCSourceListNode> root = NS::make<FWCSourceListNode>();
    NS::Ref<FWCSourceListNode> rules = NS::make<FWCSourceListNode>();
    NS::Ref<FWCSourceListNode> suggestions = NS::make<FWCSourceListNode>();
    NS::Ref<FWCSourceListNode> selected;
    QStringList log;

    SidebarTree()
    {
        rules->setTitle(QStringLiteral("Rules"));
        rules->setAllChildren(FWCSourceListNodesFromRecords(FWCRulesFilterScopeRecords()));
        suggestions->setTitle(QStringLiteral("Suggestions"));
        suggestions->setAllChildren(FWCSourceListNodesFromRecords(FWCSuggestionsFilterScopeRecords()));
        root->setAllChildren({rules, suggestions});
    }
    NS::Ref<FWCSourceListNode> row(qint64 tag) const
    {
        for (const auto& group : root->allChildren())
            for (const auto& n : group->allChildren())
                if (n->semanticTag() == tag)
                    return n;
        return nullptr;
    }
    FWCSidebarNodeInfo count(const QList<NS::Ref<FWCRule>>& visible)
    {
        FWCSidebarCounter counter;
        counter.predicateForScope = [](qint64 tag, const NS::Ref<FWCProfile>& profile) {
            return FWCPredicateForFilterScope(tag, profile, true, false);
        };
        counter.isSelected = [this](const FWCSourceListNode& n) { return selected.get() == &n; };
        counter.selectAllRules = [this] {
            log << QStringLiteral("all rules chosen while the row is %1")
                       .arg(selected->isHidden() ? QStringLiteral("hidden") : QStringLiteral("shown"));
        };
        counter.suggestionsGroup = suggestions.get();
        return counter.countNode(*root, visible);
    }
    QList<qint64> visibleSuggestionRows() const
    {
        QList<qint64> tags;
        for (const auto& n : suggestions->children())
            tags << n->semanticTag();
        return tags;
    }
};

class FWCFilterScopesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = NS::make<FakeDaemonSession>();
        session->defaults = {{QStringLiteral("AllowRuleAndProfileEditing"), true}};
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->resetForTesting();
    }
    void TearDown() override { FWResetDaemonProxyForTesting(); }
    NS::Ref<FakeDaemonSession> session;
};

} // namespace

TEST(FWCFilterScopes, BadgeKindsAndColoursByTag)
{
    const struct {
        qint64 tag;
        qint64 kind;
    } cases[] = {{17, 0}, {19, 3}, {20, 4}, {33, 4}, {38, 4}, {39, 0}, {65, 1}, {66, 2}, {67, 0}, {129, 0}, {-1, 0}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FWCBadgeKindForTag(c.tag), c.kind) << c.tag;

    const struct {
        qint64 kind;
        bool vibrant;
        int r, g, b;
    } colours[] = {{1, false, 235, 74, 0},  {1, true, 230, 64, 53},  {2, false, 251, 164, 21}, {2, true, 255, 203, 45},
                   {3, false, 122, 195, 41}, {3, true, 131, 214, 43}, {4, false, 64, 64, 64},   {0, true, 91, 96, 95}};
    for (const auto& c : colours) {
        const auto colour = FWCBadgeColorForKind(c.kind, c.vibrant);
        ASSERT_TRUE(colour);
        EXPECT_NEAR(colour->redComponent() * 255, c.r, 0.01) << c.kind << c.vibrant;
        EXPECT_NEAR(colour->greenComponent() * 255, c.g, 0.01) << c.kind << c.vibrant;
        EXPECT_NEAR(colour->blueComponent() * 255, c.b, 0.01) << c.kind << c.vibrant;
    }
}

TEST(FWCFilterScopes, EachScopeHasItsTitleIconAndDescription)
{
    const struct {
        qint64 tag;
        bool hasProfile;
        const char* image;
        const char* descriptionKey;
    } cases[] = {
        {17, false, "Sidebar_AllRules", "SidebarDescription_AllRules"},
        {26, false, "Sidebar_Incoming", "SidebarDescription_IncomingConnections"},
        {34, false, "Sidebar_Suggestion", "SidebarDescription_IncomingConnectionSuggestions"},
        {66, false, "Sidebar_Suggestion", "SidebarDescription_RedundantRules"},
        {129, true, "Sidebar_Profile", "SidebarDescription_Profile"},
        {129, false, "Sidebar_Profile", "SidebarDescription_EffectiveInAllProfiles"},
    };
    for (const auto& c : cases) {
        const auto p = FWCFilterScopePresentationForTag(c.tag, c.hasProfile);
        ASSERT_TRUE(p) << c.tag;
        EXPECT_EQ(p->imageName, QString::fromLatin1(c.image));
        EXPECT_EQ(p->descriptionKey, QString::fromLatin1(c.descriptionKey));
    }
    EXPECT_EQ(FWCFilterScopePresentationForTag(129, true)->title, FWCFilterScopePresentationForTag(129, false)->title)
        << "every profile shows the same title";
    EXPECT_FALSE(FWCFilterScopePresentationForTag(40, false)) << "a tag without a record has nothing";
}

TEST(FWCFilterScopes, DescriptionMarkupBecomesImagesAndHelpLinksOrStays)
{
    NS::Application::sharedApplication(); // fonts need the application
    auto image = NS::make<NS::Image>(NS::Size{12, 12});
    image->setName(QStringLiteral("ScopeTestInline"));
    const QString link = FWCHelpLinkForAnchor(QStringLiteral("rules"));
    EXPECT_TRUE(link.startsWith(QStringLiteral("help:anchor=rules%20bookID="))) << link.toStdString();

    const QString attachment(NS::AttachmentCharacter);
    const struct {
        const char* text;
        QString shown;
        int images;
        QStringList links; // link texts
    } cases[] = {
        {"Plain text.", "Plain text.", 0, {}},
        {"Look <image:ScopeTestInline> here", "Look " + attachment + " here", 1, {}},
        {"Missing <image:NoSuchImage> stays", "Missing <image:NoSuchImage> stays", 0, {}},
        {"See <help:the manual|rules> now", "See the manual now", 0, {"the manual"}},
        {"No bar <help:manual> stays", "No bar <help:manual> stays", 0, {}},
        {"Other <bold:x> stays", "Other <bold:x> stays", 0, {}},
        {"<image:ScopeTestInline><help:A|a> and <help:B|b>", attachment + "A and B", 1, {"A", "B"}},
        {"Kept <image:NoSuchImage> then <help:C|c>", "Kept <image:NoSuchImage> then C", 0, {"C"}},
        {"Open < without end: x", "Open < without end: x", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto described = FWCFilterScopeDescriptionFromText(QString::fromUtf8(c.text));
        ASSERT_TRUE(described);
        EXPECT_EQ(described->string(), c.shown);
        int images = 0;
        QStringList links;
        for (quint64 i = 0; i < described->length();) {
            NS::Range run;
            const QVariantMap attributes = described->attributesAtIndex(i, &run);
            if (attributes.contains(NS::AttachmentAttributeName)) {
                ++images;
                EXPECT_EQ(attributes.value(NS::BaselineOffsetAttributeName).toDouble(), -2.0);
            }
            if (attributes.contains(NS::LinkAttributeName))
                links << described->string().mid(qsizetype(run.location), qsizetype(run.length));
            EXPECT_TRUE(attributes.contains(NS::FontAttributeName));
            i = run.location + run.length;
        }
        EXPECT_EQ(images, c.images);
        EXPECT_EQ(links, c.links);
    }
}

TEST_F(FWCFilterScopesTest, SuggestionRowsShowOnlyWhileTheyListRulesAndBadgesCountTheirKind)
{
    SidebarTree tree;
    const auto covered = NS::Set::setWithArray({NS::wrap(rule(QStringLiteral("x")))});
    QList<NS::Ref<FWCRule>> rules{
        rule(QStringLiteral("plain")),
        rule(QStringLiteral("temporary"), [](FWCRule& r) { r.setLifetime(5); }),
        rule(QStringLiteral("temporary unapproved"), [](FWCRule& r) { r.setLifetime(5), r.setApproved(false); }),
        rule(QStringLiteral("unapproved"), [](FWCRule& r) { r.setApproved(false); }),
        rule(QStringLiteral("covering"), [&](FWCRule& r) { r.setCoveringRules(covered); }),
    };
    FWCSidebarNodeInfo info = tree.count(rules);
    EXPECT_TRUE(tree.suggestions->isHidden()) << "no suggestion, invalid or redundant rule";
    EXPECT_TRUE(tree.visibleSuggestionRows().isEmpty());
    EXPECT_EQ(tree.row(19)->badgeValue(), 2) << "every temporary rule";
    EXPECT_EQ(tree.row(20)->badgeValue(), 2);
    EXPECT_EQ(tree.rules->badgeValue(), 4) << "the group sums its rows";
    EXPECT_EQ(tree.row(66)->badgeValue(), 0) << "a covering rule is not redundant";
    EXPECT_EQ(info.changedBadges, 4) << "two rows, their group and the root";
    EXPECT_EQ(tree.row(19)->badgeColor(), FWCBadgeColorForKind(3, false));
    EXPECT_EQ(tree.row(19)->badgeColorForVibrancyComposition(), FWCBadgeColorForKind(3, true));
    EXPECT_EQ(tree.count(rules).changedBadges, 0) << "nothing changed, nothing to reload";

    rules << suggestion(1, false);
    tree.count(rules);
    EXPECT_FALSE(tree.suggestions->isHidden());
    EXPECT_EQ(tree.visibleSuggestionRows(), QList<qint64>{33}) << "only the login row";
    EXPECT_EQ(tree.row(33)->badgeValue(), 1);

    rules << suggestion(1, true) << suggestion(4, true)
          << rule(QStringLiteral("redundant"), [&](FWCRule& r) { r.setCoveredByRules(covered); });
    tree.count(rules);
    EXPECT_EQ(tree.visibleSuggestionRows(), (QList<qint64>{33, 36, 66}));
    EXPECT_EQ(tree.row(33)->badgeValue(), 1) << "approved suggestions are not counted";
    EXPECT_EQ(tree.row(36)->badgeValue(), 0) << "listed, but nothing to approve";
    EXPECT_EQ(tree.row(66)->badgeValue(), 1);
    EXPECT_EQ(tree.suggestions->badgeValue(), 2);
}

TEST_F(FWCFilterScopesTest, TheSelectedSuggestionRowGivesWayToAllRulesBeforeItDisappears)
{
    SidebarTree tree;
    const auto login = suggestion(1, false);
    tree.count({login});
    tree.selected = tree.row(33);
    tree.count({rule(QStringLiteral("plain"))});
    EXPECT_EQ(tree.log, QStringList{"all rules chosen while the row is shown"});
    EXPECT_TRUE(tree.row(33)->isHidden());
    EXPECT_TRUE(tree.suggestions->isHidden());

    tree.log.clear();
    tree.selected = tree.row(17);
    tree.count({});
    EXPECT_TRUE(tree.log.isEmpty()) << "rows that are not selected just go";
}
