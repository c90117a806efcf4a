#pragma once
// The rules window's sidebar as data: the scope rows of the Rules and Suggestions groups, the title, icon
// and description of each filter scope, the badge each row shows and the counting that keeps the badges and
// the Suggestions group's rows up to date.
//
// Scope descriptions are texts of the table "RulesWindow" that may carry markup of the form
// "<name:value>": "<image:Name>" becomes the named image inline, "<help:Link text|anchor>" a link into the
// app's help book. Markup with another name, an image that does not exist, or a help value without "|"
// stays as it is.
//
// Badges: temporary rules, unapproved rules and suggestions, invalid and redundant rules each have a kind
// (1 invalid, 2 redundant, 3 temporary, 4 unapproved; 0 none). A row of kind 4 counts the unapproved rules
// it lists, rows of the other kinds every rule they list; a group shows the sum of its rows. A suggestion
// row that lists nothing is hidden, and so is the Suggestions group when all of them are.

#include "FWCProfile.h"
#include "FWCRulesArrangement.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class FWCSourceListNode;
namespace NS {
class AttributedString;
class Color;
} // namespace NS

struct FWCFilterScopeRecord {
    const char* titleKey;
    const char* descriptionKey;
    const char* imageName;
    qint64 tag;
};

// The rows of the Rules group and of the Suggestions group, in display order.
const QList<FWCFilterScopeRecord>& FWCRulesFilterScopeRecords();
const QList<FWCFilterScopeRecord>& FWCSuggestionsFilterScopeRecords();

// New rows made from records: localized title, image and its "H" variant, the tag.
QList<NS::Ref<FWCSourceListNode>> FWCSourceListNodesFromRecords(const QList<FWCFilterScopeRecord>& records);

// What the window shows above the table for a scope (localized); nullopt for a tag without a record.
struct FWCFilterScopePresentation {
    QString title;
    QString imageName;
    QString descriptionKey;
};
std::optional<FWCFilterScopePresentation> FWCFilterScopePresentationForTag(qint64 tag, bool hasProfile);
// The styled description of a localized text, with its markup replaced.
NS::Ref<NS::AttributedString> FWCFilterScopeDescriptionFromText(const QString& text);
// The help link of an anchor in the main bundle's help book.
QString FWCHelpLinkForAnchor(const QString& anchor);

// Badge kinds by tag (0 outside 0..66), and their colours (normal and vibrant sidebar).
qint64 FWCBadgeKindForTag(qint64 tag);
NS::Ref<NS::Color> FWCBadgeColorForKind(qint64 kind, bool vibrant);

// The sums of one counted row or group.
struct FWCSidebarNodeInfo {
    qint32 unapprovedRules = 0;
    qint32 matchingRules = 0;
    qint32 badgeValue = 0;
    qint32 changedBadges = 0;
};

// Counts the badges of a sidebar tree over the visible rules.
class FWCSidebarCounter {
public:
    // The rules a row lists (tag, and the row's profile).
    std::function<FWCRulePredicate(qint64 tag, const NS::Ref<FWCProfile>& profile)> predicateForScope;
    // Whether the row is selected in the sidebar; and what to do before a selected suggestion row disappears.
    std::function<bool(const FWCSourceListNode& node)> isSelected;
    std::function<void()> selectAllRules;
    const FWCSourceListNode* suggestionsGroup = nullptr;

    FWCSidebarNodeInfo countNode(FWCSourceListNode& node, const QList<NS::Ref<FWCRule>>& rules) const;
};
