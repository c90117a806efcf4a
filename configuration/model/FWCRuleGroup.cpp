#include "FWCRuleGroup.h"

#include "FWCFileIconTransformer.h"

#include "appkit/Image.h"

#include <QSet>

NS_DEFINE_CLASS(FWCRuleGroup, 0)

void FWCRuleGroup::appendRuleToGroup(const NS::Ref<FWCRule>& rule)
{
    if (!rule)
        return;
    m_rules.append(rule);
    m_icon.reset();
}

int FWCRuleGroup::iconWeightForProcessPath(const QString& path)
{
    switch (FWCFileIconTransformer::typeOfProcessAtPath(path)) {
    case FWCProcessTypeApplication:
        return path.contains(QLatin1String("/Library/")) ? 9 : 10;
    case FWCProcessTypeSimulatorApplication:
        return 8;
    case FWCProcessTypeXPCService:
        return 7;
    case FWCProcessTypeWidget:
        return 6;
    case FWCProcessTypeExecutable:
        return 5;
    case FWCProcessTypeAnyProcess:
        return 4;
    case FWCProcessTypeCommandName:
        return 3;
    case FWCProcessTypeUnsupported:
        return 2;
    default:
        return 1;
    }
}

NS::Ref<FWCRule> FWCRuleGroup::iconRule() const
{
    NS::Ref<FWCRule> best;
    int bestWeight = 0;
    QSet<QString> seen;
    bool seenAnyProcess = false;
    for (const NS::Ref<FWCRule>& rule : m_rules) {
        const QString path = rule->processPath();
        // Each process is weighed once, at its first rule.
        if (path.isNull() ? seenAnyProcess : seen.contains(path))
            continue;
        if (path.isNull())
            seenAnyProcess = true;
        else
            seen.insert(path);
        const int weight = iconWeightForProcessPath(path);
        if (weight > bestWeight) {
            best = rule;
            bestWeight = weight;
        }
    }
    return best;
}

NS::Ref<NS::Image> FWCRuleGroup::icon()
{
    if (!m_icon)
        if (const NS::Ref<FWCRule> rule = iconRule())
            m_icon = rule->smallApplicationIcon();
    return m_icon;
}
