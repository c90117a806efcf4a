#pragma once
// What the rules table's tests share: rules made in memory, rows grouped as the arranger groups them, and a
// rules window that records what the table's delegate asks of it.

#include "FWCConcreteRule.h"
#include "FWCRuleDisplayContext.h"
#include "FWCRuleGroup.h"
#include "FWCRulesTableDelegate.h"
#include "FWCUserDefaults.h"
#include "FWDaemonProxy.h"
#include "FWModelObjectIdentifier.h"
#include "NullDaemonSession.h"

#include "appkit/Menu.h"
#include "foundation/Set.h"

#include <QStringList>

// The shared preferences (the app's own class of them) read and written without a daemon, for the life of
// the object.
struct NullDaemonScope {
    NullDaemonScope()
    {
        FWSetDaemonProxyForTesting(std::make_shared<NullDaemonSession>());
        FWCUserDefaults::sharedInstance();
    }
    ~NullDaemonScope() { FWResetDaemonProxyForTesting(); }
    NullDaemonScope(const NullDaemonScope&) = delete;
    NullDaemonScope& operator=(const NullDaemonScope&) = delete;
};

// A rule of the in-memory store; "suggestion" as its name makes it a suggestion.
class TableTestRule : public FWCConcreteRule {
    NS_OBJECT(TableTestRule, FWCConcreteRule)
public:
    qint64 suggestionType() const override { return customRuleName() == QLatin1String("suggestion") ? 1 : 0; }
};
// Each test program includes this header once.
NS_DEFINE_CLASS(TableTestRule, 0)

inline NS::Ref<FWCRule> tableTestRule(const QString& name, const QString& path = QStringLiteral("/usr/bin/curl"))
{
    // Stored rules: identifiers the daemon gave them.
    static quint64 nextBase = 1000;
    auto rule = NS::make<TableTestRule>();
    rule->initWithModelObjectIdentifier(NS::wrap(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(nextBase++, 1)));
    rule->setCustomRuleName(name);
    rule->setProcessPath(path);
    return rule;
}

inline QVariant wrapObject(const NS::Ref<FWCRule>& rule) { return QVariant::fromValue(std::static_pointer_cast<NS::Object>(rule)); }
inline NS::Ref<NS::Set> setOf(const QList<NS::Ref<FWCRule>>& rules)
{
    QVariantList objects;
    for (const auto& r : rules)
        objects << wrapObject(r);
    return NS::Set::setWithArray(objects);
}

// Rows in groups of the given sizes, one rule each, named "g<group>r<row>".
inline QList<NS::Ref<FWCRuleDisplayContext>> groupedRows(const QList<int>& groupSizes)
{
    QList<NS::Ref<FWCRuleDisplayContext>> rows;
    for (int g = 0; g < groupSizes.size(); ++g) {
        const auto group = FWCRuleGroup::ruleGroup();
        for (int r = 0; r < groupSizes[g]; ++r) {
            auto context = FWCRuleDisplayContext::contextForRule(tableTestRule(QStringLiteral("g%1r%2").arg(g).arg(r)));
            context->joinRuleGroup(group);
            context->setTableRowBackgroundColorIndex(quint64(g));
            rows << context;
        }
    }
    return rows;
}

class RecordingTableHost : public FWCRulesTableHost {
public:
    QList<NS::Ref<FWCRuleDisplayContext>> rows;
    bool focus = true;
    qint64 scope = 17;
    bool loaded = true;
    bool leftCollapsed = false;
    QStringList calls;
    QStringList newRulePaths;
    NS::Ref<NS::Menu> menu = NS::make<NS::Menu>(QStringLiteral("context"));

    const QList<NS::Ref<FWCRuleDisplayContext>>& arrangedRuleDisplayContexts() const override { return rows; }
    bool tableHasFocus() const override { return focus; }
    qint64 filterScope() const override { return scope; }
    bool windowDidLoad() const override { return loaded; }
    void enableSelectedRules(bool enable) override { calls << (enable ? QStringLiteral("enable") : QStringLiteral("disable")); }
    void selectPreviousGroup(bool extend) override { calls << (extend ? QStringLiteral("previous+") : QStringLiteral("previous")); }
    void selectNextGroup(bool extend) override { calls << (extend ? QStringLiteral("next+") : QStringLiteral("next")); }
    void approveSelection() override { calls << QStringLiteral("approve"); }
    void deleteSelectedRules() override { calls << QStringLiteral("delete"); }
    void beep() override { calls << QStringLiteral("beep"); }
    void newRuleForExternallySuppliedProcessPath(const QString& path) override { newRulePaths << path; }
    NS::Ref<NS::Menu> contextMenu() override { return menu; }
    bool isLeftSidebarCollapsed() const override { return leftCollapsed; }
    void setLeftSidebarCollapsed(bool collapsed, bool animate) override
    {
        leftCollapsed = collapsed;
        calls << QStringLiteral("%1 sidebar%2").arg(collapsed ? QStringLiteral("collapse") : QStringLiteral("expand"),
                                                     animate ? QStringLiteral(" animated") : QString());
    }
};
