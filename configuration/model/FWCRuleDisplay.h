#pragma once
// How a rule reads in the rules table, its cells, the inspector's detail area and the search field: the
// summary sentence (plain, and attributed with the ranges of its parts that carry attributes of their own),
// the detailed summary, names and paths, colours, icon names and tool tips. Everything is a value (strings,
// attributed strings with attribute dictionaries, colours, image names) so that nothing has to be drawn to
// check it. Words are keys of table "Rule" unless said otherwise ("RulesWindow": "Any Process";
// "Inspector": the owner line).
//
// The rule is given as the values the display reads (FWCRuleDisplayValues); the rule's own derived values
// (process name, via names, validity, activity) come in with it.

#include "FWCDestination.h"

#include "foundation/AttributedString.h"
#include "foundation/Date.h"
#include "foundation/Range.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace NS {
class Color;
class Image;
} // namespace NS

struct FWCRuleDisplayValues {
    qint64 action = 3;    // 0 allow, 1 deny, 2 ask, 3 none
    qint64 direction = 0; // 1 incoming, every other value outgoing
    quint64 protocol = 0;
    NS::Range portRange{0, 65536};
    NS::Ref<FWCDestination> destination; // nil reads as any
    qint64 lifetime = 0;                 // 0 permanent, 1 until quit, 2 until the expiry date, 3 login, 4 logout, 5 restart
    std::optional<NS::Date> expiryDate;
    std::optional<NS::Date> creationDate;
    qint64 processOwnerScope = 0; // 0 me, 1 system, 2 anyone
    qint64 suggestionType = 0;
    bool approved = true;
    bool active = true; // enabled and the network filter on
    QString processPath, viaProcessPath, processBundlePath, customRuleName;
    QString processName;           // the process's display name ("Any Process" without a path)
    QString viaProcessDisplayName; // null without a via path
    QString viaProcessDisplayPath; // null without a via path
    bool processPathValid = true;
    bool viaProcessPathValid = false;

    bool isTemporary() const { return lifetime != 0; }
    bool isSuggestion() const { return suggestionType != 0; }
};

// A part of a sentence with attributes of its own, and where it lies in the sentence (UTF-16 units).
using FWCRangedAttributes = QList<QPair<NS::Range, QVariantMap>>;

namespace FWCRuleDisplay {

// The summary sentence. With `rangedAttributes` the parts that carry attributes (the caution image and the
// red via text of an invalid via path) are entered there with their ranges.
QString summary(const FWCRuleDisplayValues& rule, bool detailed, FWCRangedAttributes* rangedAttributes = nullptr);
// The sentence in the small control font, truncated at the tail, in summaryTextColor, with the parts' own
// attributes on top.
NS::Ref<NS::AttributedString> attributedSummary(const FWCRuleDisplayValues& rule);
// What the search field matches: names, paths, the detailed sentence, the addresses.
QString filterSummary(const FWCRuleDisplayValues& rule);
QString lifetimeDescription(const FWCRuleDisplayValues& rule);
NS::Ref<NS::AttributedString> detailedSummary(const FWCRuleDisplayValues& rule);
QVariantMap detailedSummaryStringAttributes(); // the system font of 9 points
NS::Ref<NS::AttributedString> detailedSummaryTopPadding();
// "Process Owner: Me" with the owner's image when the app has one; nil for an unknown scope.
NS::Ref<NS::AttributedString> processOwnerString(const FWCRuleDisplayValues& rule, const QVariantMap& attributes);

QString ruleName(const FWCRuleDisplayValues& rule);
QString creationDateDisplayString(const FWCRuleDisplayValues& rule);
QString processPathDisplayString(const FWCRuleDisplayValues& rule);
QString abbreviatedProcessAndViaPath(const FWCRuleDisplayValues& rule);
QString processAndViaPath(const FWCRuleDisplayValues& rule);

bool shouldBeShownDimmedInRuleList(const FWCRuleDisplayValues& rule);
NS::Ref<NS::Color> summaryTextColor(const FWCRuleDisplayValues& rule);
NS::Ref<NS::Color> ruleNameTextColor(const FWCRuleDisplayValues& rule);
NS::Ref<NS::Color> destinationLabelTextColor(const FWCRuleDisplayValues& rule);
NS::Ref<NS::Color> actionColor(qint64 action); // the detailed sentence's colour

QString destinationLabel(const FWCRuleDisplayValues& rule);
QString destinationToolTip(const FWCRuleDisplayValues& rule);

// Image names: null for no image. The action icon is dimmed (alpha 0.35) for a rule that is not active.
QString actionIconName(const FWCRuleDisplayValues& rule, bool highlighted);
NS::Ref<NS::Image> actionIcon(const FWCRuleDisplayValues& rule, bool highlighted);
QString prominenceIconName(const FWCRuleDisplayValues& rule);
QString prominenceToolTip(const FWCRuleDisplayValues& rule);
// "Caution" for an invalid process path, else the path's 16-point icon.
QString smallApplicationIconName(const FWCRuleDisplayValues& rule); // null when the path's icon is shown
NS::Ref<NS::Image> smallApplicationIcon(const FWCRuleDisplayValues& rule);

} // namespace FWCRuleDisplay
