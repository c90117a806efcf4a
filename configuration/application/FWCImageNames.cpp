#include "FWCImageNames.h"

#include "FWCFilterScopes.h"
#include "FWCPreferencesController.h"
#include "FWCRuleDisplay.h"
#include "FWCRulesWindowArtwork.h"

QStringList FWCImageNames()
{
    QStringList names = FWCRulesWindowArtwork::imageNames();
    // The rule icons, as the rule display picks them.
    FWCRuleDisplayValues rule;
    for (const qint64 action : {0, 1, 2})
        for (const bool highlighted : {false, true}) {
            rule.action = action;
            names << FWCRuleDisplay::actionIconName(rule, highlighted);
        }
    rule = {};
    rule.approved = false;
    names << FWCRuleDisplay::prominenceIconName(rule);
    rule = {};
    rule.lifetime = 1;
    names << FWCRuleDisplay::prominenceIconName(rule);
    for (const qint64 owner : {1, 2}) {
        rule = {};
        rule.processOwnerScope = owner;
        names << FWCRuleDisplay::prominenceIconName(rule);
    }
    names << QStringLiteral("ProminenceColumnHeader"); // the rules table's column of those icons
    rule = {};
    rule.processPathValid = false;
    names << FWCRuleDisplay::smallApplicationIconName(rule);
    for (const auto* records : {&FWCRulesFilterScopeRecords(), &FWCSuggestionsFilterScopeRecords()})
        for (const FWCFilterScopeRecord& record : *records)
            names << QString::fromUtf8(record.imageName);
    names << QStringList{
        // rules: owners, summary marks, drag image, process menu triangle, window items
        QStringLiteral("ProcessOwnerMe"), QStringLiteral("ProcessOwnerSystem"), QStringLiteral("ProcessOwnerAnyone"),
        QStringLiteral("CoveredRule"), QStringLiteral("CoveringRule"), QStringLiteral("IncomingArrow"),
        QStringLiteral("IncomingArrowH"), QStringLiteral("ProtectedRule"), QStringLiteral("ProtectedRuleH"),
        QStringLiteral("RuleDragIcon"), QStringLiteral("PullDownTriangle"), QStringLiteral("DisabledRulesVisibilityOn"),
        QStringLiteral("DisabledRulesVisibilityOff"), QStringLiteral("LockOpen"), QStringLiteral("LockClosed"),
        QStringLiteral("NewRule"), // the rules window's toolbar
        // networks
        QStringLiteral("RoundDeleteButton"), QStringLiteral("RoundDeleteButtonPressed"), QStringLiteral("RoundNextButton"),
        QStringLiteral("RoundNextButtonPressed"), QStringLiteral("Compass"), QStringLiteral("CompassH"),
        QStringLiteral("NoLocationInfoButton"),
        QStringLiteral("NoLocationInfoButtonH"), QStringLiteral("RefreshLocationTemplate"),
        QStringLiteral("RemoveLocationTemplate"), QStringLiteral("EuropeMapSmall"), QStringLiteral("EuropeMapPopover"),
        QStringLiteral("MapButtonLeft"), QStringLiteral("MapButtonMiddle"), QStringLiteral("MapButtonRight"),
        QStringLiteral("MapButtonLeftH"), QStringLiteral("MapButtonMiddleH"), QStringLiteral("MapButtonRightH"),
        // the kinds of network, by the names a network signature gives them
        QStringLiteral("Ethernet"), QStringLiteral("Wi-Fi"), QStringLiteral("Bluetooth"), QStringLiteral("iPhone"),
        QStringLiteral("FireWire"), QStringLiteral("VPN"),
        // the platform's
        QStringLiteral("NSCaution")};
    for (const QString& pane : FWCPreferencesPaneIdentifiers())
        names << FWCPreferencesPaneImageName(pane);
    names.removeAll(QString());
    names.removeDuplicates();
    names.sort();
    return names;
}
