#include "FWCFilterScopes.h"
#include "FWCWindowTexts.h"

#include "FWCSourceListNode.h"

#include "QVLocalizedString.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextAttachment.h"
#include "foundation/AttributedString.h"
#include "foundation/Bundle.h"

#include <QHash>

namespace {

const FWCFilterScopeRecord* recordForTag(const QList<FWCFilterScopeRecord>& records, qint64 tag)
{
    for (const auto& record : records)
        if (record.tag == tag)
            return &record;
    return nullptr;
}

} // namespace

const QList<FWCFilterScopeRecord>& FWCRulesFilterScopeRecords()
{
    static const QList<FWCFilterScopeRecord> records{
        {"All Rules", "SidebarDescription_AllRules", "Sidebar_AllRules", 17},
        {"Last 24 Hours", "SidebarDescription_Last24Hours", "Sidebar_Recent", 18},
        {"Temporary Rules", "SidebarDescription_TemporaryRules", "Sidebar_Temporary", 19},
        {"Unapproved Rules", "SidebarDescription_UnapprovedRules", "Sidebar_Unapproved", 20},
        {"GUI Applications", "SidebarDescription_GUIApplications", "Sidebar_Applications", 21},
        {"Background Processes", "SidebarDescription_BackgroundProcesses", "Sidebar_Background", 22},
        {"Protected Rules", "SidebarDescription_ProtectedRules", "Sidebar_Protected", 23},
        {"Global Rules", "SidebarDescription_GlobalRules", "Sidebar_Global", 24},
        {"System Rules", "SidebarDescription_SystemRules", "Sidebar_System", 25},
        {"Incoming Connections", "SidebarDescription_IncomingConnections", "Sidebar_Incoming", 26},
    };
    return records;
}

const QList<FWCFilterScopeRecord>& FWCSuggestionsFilterScopeRecords()
{
    static const QList<FWCFilterScopeRecord> records{
        {"Login Connections", "SidebarDescription_LoginConnections", "Sidebar_Suggestion", 33},
        {"Incoming Connections", "SidebarDescription_IncomingConnectionSuggestions", "Sidebar_Suggestion", 34},
        {"Silent Mode Connections", "SidebarDescription_SilentModeConnections", "Sidebar_Suggestion", 35},
        {"Full Screen Apps", "SidebarDescription_FullScreenApps", "Sidebar_Suggestion", 36},
        {"Alert Timeout", "SidebarDescription_AlertTimeout", "Sidebar_Suggestion", 37},
        {"Expired Temporary Rules", "SidebarDescription_ExpiredTemporaryRules", "Sidebar_Suggestion", 38},
        {"Invalid Rules", "SidebarDescription_InvalidRules", "Sidebar_Suggestion", 65},
        {"Redundant Rules", "SidebarDescription_RedundantRules", "Sidebar_Suggestion", 66},
    };
    return records;
}

QList<NS::Ref<FWCSourceListNode>> FWCSourceListNodesFromRecords(const QList<FWCFilterScopeRecord>& records)
{
    QList<NS::Ref<FWCSourceListNode>> nodes;
    for (const auto& record : records) {
        auto node = NS::make<FWCSourceListNode>();
        node->setTitle(FWCRulesWindowText(QString::fromUtf8(record.titleKey)));
        const QString image = QString::fromUtf8(record.imageName);
        node->setImage(NS::Image::imageNamed(image));
        node->setHighlightedImage(NS::Image::imageNamedIfPresent(image + QLatin1Char('H'))); // optional: the plain one serves
        node->setSemanticTag(qint32(record.tag));
        nodes << node;
    }
    return nodes;
}

std::optional<FWCFilterScopePresentation> FWCFilterScopePresentationForTag(qint64 tag, bool hasProfile)
{
    if (tag >= 0 && (tag & FWCFilterScopeProfileBit))
        return FWCFilterScopePresentation{FWCRulesWindowText(QStringLiteral("Profile")), QStringLiteral("Sidebar_Profile"),
                                          hasProfile ? QStringLiteral("SidebarDescription_Profile")
                                                     : QStringLiteral("SidebarDescription_EffectiveInAllProfiles")};
    const FWCFilterScopeRecord* record = recordForTag(FWCRulesFilterScopeRecords(), tag);
    if (!record)
        record = recordForTag(FWCSuggestionsFilterScopeRecords(), tag);
    if (!record)
        return std::nullopt;
    return FWCFilterScopePresentation{FWCRulesWindowText(QString::fromUtf8(record->titleKey)),
                                      QString::fromUtf8(record->imageName), QString::fromUtf8(record->descriptionKey)};
}

QString FWCHelpLinkForAnchor(const QString& anchor)
{
    QString book;
    if (const auto bundle = NS::Bundle::mainBundle())
        book = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookName")).toString();
    return QStringLiteral("help:anchor=%1%20bookID=%2").arg(anchor, book);
}

NS::Ref<NS::AttributedString> FWCFilterScopeDescriptionFromText(const QString& text)
{
    const auto font = NS::Font::systemFontOfSize(NS::Font::systemFontSizeForControlSize(NS::ControlSize::Small));
    auto paragraph = NS::make<NS::MutableParagraphStyle>();
    paragraph->setLineHeightMultiple(1.2);
    const QVariantMap base{{NS::FontAttributeName, NS::wrap(font)},
                           {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::colorWithCalibratedWhite(0.1, 1.0))},
                           {NS::ParagraphStyleAttributeName, NS::wrap(paragraph)}};
    auto result = NS::make<NS::MutableAttributedString>(text, base);

    // Markup is "<name:value>"; each delimiter is found with a plain search after the previous one. The scan
    // goes on behind a replacement, or behind markup that stays, and ends when a delimiter is missing.
    qsizetype from = 0;
    while (true) {
        const QString current = result->string();
        const qsizetype open = current.indexOf(QLatin1Char('<'), from);
        if (open < 0)
            break;
        const qsizetype colon = current.indexOf(QLatin1Char(':'), open + 1);
        if (colon < 0)
            break;
        const qsizetype close = current.indexOf(QLatin1Char('>'), colon + 1);
        if (close < 0)
            break;
        const QString name = current.mid(open + 1, colon - open - 1);
        const QString value = current.mid(colon + 1, close - colon - 1);
        const NS::Range markup{quint64(open), quint64(close - open + 1)};
        std::optional<NS::AttributedString> replacement;
        if (name == QLatin1String("image")) {
            if (const auto image = NS::Image::imageNamed(value)) {
                auto attachment = NS::make<NS::TextAttachment>();
                attachment->setImage(image);
                QVariantMap attributes = base;
                attributes.insert(NS::AttachmentAttributeName, NS::wrap(attachment));
                attributes.insert(NS::BaselineOffsetAttributeName, -2.0);
                replacement = NS::AttributedString(QString(NS::AttachmentCharacter), attributes);
            }
        } else if (name == QLatin1String("help")) {
            const qsizetype bar = value.indexOf(QLatin1Char('|'));
            if (bar >= 0) {
                QVariantMap attributes = base;
                attributes.insert(NS::LinkAttributeName, FWCHelpLinkForAnchor(value.mid(bar + 1)));
                replacement = NS::AttributedString(value.left(bar), attributes);
            }
        }
        if (replacement) {
            result->replaceCharactersInRange(markup, *replacement);
            from = open + qsizetype(replacement->length());
        } else {
            from = close + 1;
        }
    }
    return result;
}

qint64 FWCBadgeKindForTag(qint64 tag)
{
    if (tag < 0 || tag > 66)
        return 0;
    if (tag == 19)
        return 3;
    if (tag == 20 || (tag >= 33 && tag <= 38))
        return 4;
    if (tag == 65)
        return 1;
    if (tag == 66)
        return 2;
    return 0;
}

NS::Ref<NS::Color> FWCBadgeColorForKind(qint64 kind, bool vibrant)
{
    struct Entry {
        const char* key;
        int r, g, b;
    };
    static const QHash<QString, NS::Ref<NS::Color>> colors = [] {
        static const Entry entries[] = {
            {"unapproved", 64, 64, 64},   {"unapprovedVibrant", 91, 96, 95}, {"invalid", 235, 74, 0},
            {"invalidVibrant", 230, 64, 53}, {"redundant", 251, 164, 21}, {"redundantVibrant", 255, 203, 45},
            {"temporary", 122, 195, 41}, {"temporaryVibrant", 131, 214, 43},
        };
        QHash<QString, NS::Ref<NS::Color>> table;
        for (const Entry& e : entries)
            table.insert(QString::fromLatin1(e.key),
                         NS::Color::colorWithSRGBRed(e.r / 255.0, e.g / 255.0, e.b / 255.0, 1.0));
        return table;
    }();
    QString key = kind == 1 ? QStringLiteral("invalid")
                  : kind == 2 ? QStringLiteral("redundant")
                  : kind == 3 ? QStringLiteral("temporary")
                              : QStringLiteral("unapproved");
    if (vibrant)
        key += QLatin1String("Vibrant");
    return colors.value(key);
}

FWCSidebarNodeInfo FWCSidebarCounter::countNode(FWCSourceListNode& node, const QList<NS::Ref<FWCRule>>& rules) const
{
    const qint64 kind = FWCBadgeKindForTag(node.semanticTag());
    FWCSidebarNodeInfo info;
    qint64 badge = 0;
    if (!node.allChildren().isEmpty()) {
        for (const auto& child : node.allChildren()) {
            const FWCSidebarNodeInfo c = countNode(*child, rules);
            info.unapprovedRules += c.unapprovedRules;
            info.matchingRules += c.matchingRules;
            info.badgeValue += c.badgeValue;
            info.changedBadges += c.changedBadges;
        }
        if (&node == suggestionsGroup)
            node.setIsHidden(info.matchingRules == 0);
        badge = info.badgeValue;
    } else if (kind != 0) {
        const FWCRulePredicate matches =
            predicateForScope ? predicateForScope(node.semanticTag(), node.profile()) : FWCRulePredicate();
        for (const auto& rule : rules) {
            if (!rule || (matches && !matches(*rule)))
                continue;
            ++info.matchingRules;
            if (!rule->isApproved())
                ++info.unapprovedRules;
        }
        const auto parent = node.parent();
        if (suggestionsGroup && parent.get() == suggestionsGroup) {
            // The scope leaves a suggestion row before the row goes, so the table never shows a hidden scope.
            if (info.matchingRules == 0 && isSelected && isSelected(node) && selectAllRules)
                selectAllRules();
            node.setIsHidden(info.matchingRules == 0);
        }
        badge = kind == 4 ? info.unapprovedRules : info.matchingRules;
    }
    info.badgeValue = qint32(badge);
    if (node.badgeValue() != badge) {
        node.setBadgeValue(badge);
        node.setBadgeColor(FWCBadgeColorForKind(kind, false));
        node.setBadgeColorForVibrancyComposition(FWCBadgeColorForKind(kind, true));
        ++info.changedBadges;
    }
    return info;
}
