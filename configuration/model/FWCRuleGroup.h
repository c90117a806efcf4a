#pragma once
// Rows of the rules table that belong together (the same custom name, or the same process) under one icon.
// The icon is that of the group's most telling rule: an application outranks an XPC service, a widget, a
// plain executable and so on (weights below); of equal weights the first rule added wins; a process path
// is weighed once. The icon is cached until a rule is added.

#include "FWCRule.h"

#include "foundation/Object.h"

#include <QList>

namespace NS {
class Image;
}

class FWCRuleGroup : public NS::Object {
    NS_OBJECT(FWCRuleGroup, NS::Object)
public:
    static NS::Ref<FWCRuleGroup> ruleGroup() { return NS::make<FWCRuleGroup>(); }

    QList<NS::Ref<FWCRule>> rules() const { return m_rules; }
    void appendRuleToGroup(const NS::Ref<FWCRule>& rule);
    // nil for an empty group.
    NS::Ref<NS::Image> icon();
    // The rule whose icon the group shows (nil for an empty group).
    NS::Ref<FWCRule> iconRule() const;

    // The weight of a rule's process for the group icon: 10 application (9 under a "/Library/" folder),
    // 8 simulator application, 7 XPC service, 6 widget, 5 executable, 4 any process, 3 command name,
    // 2 unsupported file, 1 anything else.
    static int iconWeightForProcessPath(const QString& path);

private:
    QList<NS::Ref<FWCRule>> m_rules;
    NS::Ref<NS::Image> m_icon;
};
