#include "FWCRuleDisplay.h"

#include "FWCFileIconTransformer.h"
#include "FWCRuleTextFormat.h"

#include "FWGeneratedHelpText.h"
#include "FWServiceNames.h"
#include "FWSharedNotificationNames.h"
#include "FWSimulatorAppNames.h"
#include "FWUserDefaults.h"

#include "QVDateFormatter.h"
#include "QVImageExtensions.h"
#include "FWCWindowTexts.h"
#include "QVLocalizedString.h"
#include "QVStringExtensions.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextAttachment.h"
#include "foundation/Format.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

namespace {

const QChar AttachmentCharacter(0xFFFC);

QString word(const char* key) { return QVLocalizedStringFromTable(QString::fromUtf8(key), FWCRuleTable); }

struct Part {
    Part(QString t, QVariantMap a = {}) : text(std::move(t)), attributes(std::move(a)) {}
    QString text;
    QVariantMap attributes; // empty: the sentence's own
};

bool incoming(const FWCRuleDisplayValues& rule) { return rule.direction == 1; }

NS::Ref<FWCDestination> destinationOf(const FWCRuleDisplayValues& rule)
{
    return rule.destination ? rule.destination : FWCDestination::destinationWithType(FWCDestinationTypeAny);
}

QVariant paragraphStyle(double spacing, bool truncateTail = false)
{
    auto style = std::static_pointer_cast<NS::MutableParagraphStyle>(NS::ParagraphStyle::defaultParagraphStyle()->mutableCopy());
    style->setParagraphSpacing(spacing);
    if (truncateTail)
        style->setLineBreakMode(NS::LineBreakMode::ByTruncatingTail);
    return NS::wrap(style);
}

QString dateText(const NS::Date& date, QVDateFormatter::Style dateStyle, QVDateFormatter::Style timeStyle)
{
    QVDateFormatter formatter;
    formatter.setDateStyle(dateStyle);
    formatter.setTimeStyle(timeStyle);
    return formatter.stringFromDate(date);
}

QString nonNull(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

} // namespace

namespace FWCRuleDisplay {

QString summary(const FWCRuleDisplayValues& rule, bool detailed, FWCRangedAttributes* rangedAttributes)
{
    QList<Part> parts;
    const bool in = incoming(rule);
    // 1. The action.
    static const char* const actions[] = {"Allow", "Deny", "Ask for"};
    if (rule.action >= 0 && rule.action <= 2)
        parts.append(Part{word(actions[rule.action])});
    // 2. The connections.
    if (rule.protocol != 0) {
        QString name = rule.protocol <= 0xFFFFFFFFu ? FWProtocolNameForNumber(quint32(rule.protocol)) : QString();
        if (name.isEmpty())
            name = NS::format("<%ld>", qint64(rule.protocol));
        parts.append(Part{NS::format(word(in ? "incoming %@ connections" : "outgoing %@ connections"), name)});
    } else {
        parts.append(Part{word(in ? "any incoming connection" : "any outgoing connection")});
    }
    // 3. The application, when the rule is named otherwise.
    int leading = 2;
    if (!detailed && !rule.customRuleName.isEmpty() && rule.customRuleName != rule.processName
        && !rule.processName.endsWith(QStringLiteral(".xpc"))) {
        parts.append(Part{rule.processPath.isEmpty() ? word("from all applications")
                                                 : NS::format(word("from %@"), rule.processName)});
        leading = 3;
    }
    // 4. The via process.
    if (!rule.viaProcessDisplayName.isNull()) {
        const QString via = NS::format("%@ %@", word("via"), rule.viaProcessDisplayName);
        if (rangedAttributes && !rule.viaProcessPathValid) {
            const auto caution = FWCStatusImageNamed(QStringLiteral("CautionInline"));
            auto attachment = NS::make<NS::TextAttachment>();
            attachment->setImage(caution);
            const QVariantMap image{{NS::AttachmentAttributeName, NS::wrap(attachment)},
                                    {NS::BaselineOffsetAttributeName, caution->size().height / -2.5}};
            parts.append(Part{QString(AttachmentCharacter), image});
            parts.append(Part{via, {{NS::ForegroundColorAttributeName, NS::wrap(NS::Color::redColor())}}});
        } else {
            parts.append(Part{via});
        }
    }
    const auto destination = destinationOf(rule);
    // 5. Where an incoming connection comes from.
    if (in) {
        const QString from = destination->localizedDescriptionWithPrefix(QStringLiteral("from"), false);
        if (!from.isNull())
            parts.append(Part{from});
    }
    // 6. The ports.
    const bool anyPort = rule.portRange == FWCAnyPortRange;
    if (!anyPort) {
        parts.append(Part{word("to port")});
        parts.append(Part{FWCRuleTextFormat::portRangeDescriptionForPortRange(rule.portRange)});
    }
    // 7. Where an outgoing connection goes.
    if (!in) {
        const QString to = destination->localizedDescriptionWithPrefix(anyPort ? QStringLiteral("to") : QStringLiteral("of"), false);
        if (!to.isNull())
            parts.append(Part{to});
    }
    // 8. "any connection" reads "connections" once more is said about them.
    if (rule.protocol == 0 && rule.action != 3 && parts.size() > leading)
        parts[1] = {word(in ? "incoming connections" : "outgoing connections")};
    // 9. How long.
    if (detailed && rule.isTemporary())
        parts.append(Part{lifetimeDescription(rule)});
    // 10. A suggestion without grouping by kind starts with the connections.
    const qint64 grouping = NS::UserDefaults::standardUserDefaults()->integerForKey(QStringLiteral("SuggestionsGrouping"));
    const qint64 level = FWUserDefaults::sharedInstance()->integerForKey(FWRuleDetailLevel);
    if (rule.action == 3 && parts.size() >= 2 && !(grouping == 1 || (grouping == 0 && level == 1)))
        parts[0] = {word(in ? "incoming connections" : "outgoing connections")};
    // 11. One blank between parts.
    QString sentence;
    for (const Part& part : std::as_const(parts)) {
        if (!sentence.isEmpty())
            sentence += u' ';
        if (rangedAttributes && !part.attributes.isEmpty())
            rangedAttributes->append({NS::Range{quint64(sentence.size()), quint64(part.text.size())}, part.attributes});
        sentence += part.text;
    }
    // 12. Suggestions begin with a capital.
    if (rule.isSuggestion() && !sentence.isEmpty())
        sentence = sentence.left(1).toUpper() + sentence.mid(1);
    return sentence;
}

NS::Ref<NS::AttributedString> attributedSummary(const FWCRuleDisplayValues& rule)
{
    FWCRangedAttributes ranges;
    const QString sentence = summary(rule, false, &ranges);
    const QVariantMap base{
        {NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(NS::Font::systemFontSizeForControlSize(NS::ControlSize::Small)))},
        {NS::ParagraphStyleAttributeName, paragraphStyle(0, true)},
        {NS::ForegroundColorAttributeName, NS::wrap(summaryTextColor(rule))}};
    auto text = NS::make<NS::MutableAttributedString>(sentence, base);
    for (const auto& [range, attributes] : std::as_const(ranges))
        text->addAttributes(attributes, range);
    return text;
}

QString filterSummary(const FWCRuleDisplayValues& rule)
{
    QStringList pieces{rule.processName};
    if (!rule.processPath.isEmpty())
        pieces << rule.processPath;
    if (!rule.viaProcessPath.isEmpty())
        pieces << rule.viaProcessPath;
    pieces << summary(rule, true);
    const QString addresses = destinationOf(rule)->addressDisplayString();
    if (!addresses.isEmpty())
        pieces << addresses;
    return pieces.join(u' ');
}

QString lifetimeDescription(const FWCRuleDisplayValues& rule)
{
    switch (rule.lifetime) {
    case 2: {
        const NS::Date expiry = rule.expiryDate.value_or(NS::Date::now());
        const qint64 days = NS::Date::now().toQDateTime().toLocalTime().date().daysTo(expiry.toQDateTime().toLocalTime().date());
        const QString time = dateText(expiry, QVDateFormatter::NoStyle, QVDateFormatter::ShortStyle);
        if (days == 0)
            return NS::format(word("_untilExpiryTodayFormat %@"), time);
        if (days == 1)
            return NS::format(word("_untilExpiryTomorrowFormat %@"), time);
        return NS::format(word("_untilExpiryDateFormat %@"), dateText(expiry, QVDateFormatter::MediumStyle, QVDateFormatter::ShortStyle));
    }
    case 3:
        return word("_untilLogin");
    case 4:
        return word("_untilLogout");
    case 5:
        return word("_untilRestart");
    default:
        return NS::format(word("_untilQuitFormat %@"), nonNull(rule.processName));
    }
}

QVariantMap detailedSummaryStringAttributes()
{
    static const QVariantMap attributes{{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(9))}};
    return attributes;
}

NS::Ref<NS::AttributedString> detailedSummaryTopPadding()
{
    return NS::make<NS::AttributedString>(QStringLiteral("\n"),
                                          QVariantMap{{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(8))}});
}

NS::Ref<NS::AttributedString> processOwnerString(const FWCRuleDisplayValues& rule, const QVariantMap& attributes)
{
    static const char* const images[] = {"ProcessOwnerMe", "ProcessOwnerSystem", "ProcessOwnerAnyone"};
    static const char* const words[] = {"Me", "System", "Anyone"};
    if (rule.processOwnerScope < 0 || rule.processOwnerScope > 2)
        return {};
    const QString inspector = QStringLiteral("Inspector");
    const auto image = NS::Image::imageNamed(QString::fromLatin1(images[rule.processOwnerScope]));
    const QString owner = QVLocalizedStringFromTable(QString::fromLatin1(words[rule.processOwnerScope]), inspector);
    QString text = NS::format("%@ %@", QVLocalizedStringFromTable(QStringLiteral("Process Owner:"), inspector),
                              image ? QStringLiteral(" ") : QStringLiteral(""));
    QVariantMap used = attributes;
    if (image) {
        const auto font = NS::unwrap<NS::Font>(attributes.value(NS::FontAttributeName));
        const double pointSize = font ? font->pointSize() : 9.0;
        used.insert(NS::BaselineOffsetAttributeName, (image->size().height - pointSize) * 0.5 + 1);
    }
    text += owner;
    auto result = NS::make<NS::MutableAttributedString>(text, used);
    if (image) {
        auto attachment = NS::make<NS::TextAttachment>();
        attachment->setImage(image);
        QVariantMap withImage = used;
        withImage.insert(NS::AttachmentAttributeName, NS::wrap(attachment));
        const qsizetype lastBlank = text.lastIndexOf(u' ');
        result->replaceCharactersInRange(NS::Range{quint64(lastBlank), 0},
                                         NS::AttributedString(QString(AttachmentCharacter), withImage));
    }
    return result;
}

NS::Ref<NS::AttributedString> detailedSummary(const FWCRuleDisplayValues& rule)
{
    const QVariantMap small = detailedSummaryStringAttributes();
    auto text = NS::make<NS::MutableAttributedString>();
    text->appendAttributedString(*detailedSummaryTopPadding());
    const quint64 processStart = text->length();
    QString processLine = processPathDisplayString(rule);
    while (processLine.endsWith(u'/'))
        processLine.chop(1);
    const bool hasVia = !rule.viaProcessPath.isEmpty();
    if (processLine.isEmpty() && hasVia)
        processLine = QVLocalizedStringFromTable(QStringLiteral("Any Process"), QStringLiteral("RulesWindow"));
    const bool wroteProcess = !processLine.isEmpty();
    if (wroteProcess)
        text->appendAttributedString(NS::AttributedString(processLine, small));
    if (hasVia) {
        QVariantMap via = small;
        via.insert(NS::ForegroundColorAttributeName,
                   NS::wrap(rule.viaProcessPathValid ? NS::Color::blueColor()->shadowWithLevel(0.25) : NS::Color::redColor()));
        text->appendAttributedString(
            NS::AttributedString(NS::format(" %@ %@", word("via"), nonNull(rule.viaProcessDisplayPath)), via));
    }
    if (text->length() >= 2) {
        text->appendAttributedString(NS::AttributedString(QStringLiteral("\n"), small));
        text->addAttributes({{NS::ParagraphStyleAttributeName, paragraphStyle(wroteProcess ? 17 : 7)}},
                            NS::Range{processStart, text->length() - processStart});
    }
    const QVariantMap sentence{
        {NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(NS::Font::smallSystemFontSize()))},
        {NS::ForegroundColorAttributeName, NS::wrap(actionColor(rule.action))},
        {NS::ParagraphStyleAttributeName, paragraphStyle(14)}};
    text->appendAttributedString(NS::AttributedString(summary(rule, true), sentence));
    if (auto owner = processOwnerString(rule, small)) {
        const quint64 start = text->length();
        text->appendAttributedString(NS::AttributedString(QStringLiteral("\n"), small));
        text->appendAttributedString(*owner);
        text->addAttributes({{NS::ParagraphStyleAttributeName, paragraphStyle(5)}},
                            NS::Range{start, text->length() - start});
    }
    const auto destination = destinationOf(rule);
    const double addresses = destination->numberOfAddresses();
    if (addresses > 0)
        text->appendAttributedString(NS::AttributedString(
            NS::format("\n%@: %@", word(addresses == 1 ? "IP Address" : "IP Addresses"), destination->addressDisplayString()),
            small));
    return text;
}

QString ruleName(const FWCRuleDisplayValues& rule)
{
    return rule.customRuleName.isEmpty() ? rule.processName : rule.customRuleName;
}

QString creationDateDisplayString(const FWCRuleDisplayValues& rule)
{
    if (!rule.creationDate)
        return QString();
    QVDateFormatter formatter;
    formatter.setDateStyle(QVDateFormatter::MediumStyle);
    formatter.setTimeStyle(QVDateFormatter::ShortStyle);
    formatter.setDoesRelativeDateFormatting(true);
    return NS::format(word("creationDateFormat %@"), formatter.stringFromDate(*rule.creationDate, false, nullptr));
}

QString processPathDisplayString(const FWCRuleDisplayValues& rule)
{
    if (FWIsSimulatorAppName(rule.processPath))
        return FWCIOSSimulatorPrefixedName(FWSimulatorAppIdentifier(rule.processPath));
    return rule.processPath;
}

QString abbreviatedProcessAndViaPath(const FWCRuleDisplayValues& rule)
{
    if (FWIsSimulatorAppName(rule.processPath))
        return processPathDisplayString(rule);
    QString text = rule.processPath.isEmpty()
                       ? QVLocalizedStringFromTable(QStringLiteral("Any Process"), QStringLiteral("RulesWindow"))
                       : NS::Paths::abbreviateWithTilde(rule.processBundlePath.isEmpty() ? rule.processPath
                                                                                         : rule.processBundlePath);
    if (!rule.viaProcessPath.isEmpty())
        text += NS::format(" → %@", NS::Paths::abbreviateWithTilde(nonNull(rule.viaProcessDisplayPath)));
    return text;
}

QString processAndViaPath(const FWCRuleDisplayValues& rule)
{
    // A rule for any process through a via process names the any process, as the table does elsewhere.
    QString text = rule.processPath.isEmpty() && !rule.viaProcessPath.isEmpty()
                       ? QVLocalizedStringFromTable(QStringLiteral("Any Process"), QStringLiteral("RulesWindow"))
                       : rule.processPath;
    if (!rule.viaProcessPath.isEmpty())
        text += NS::format(" → %@", QVStringExtensions::containsVisibleCharacters(rule.viaProcessPath)
                                        ? rule.viaProcessPath
                                        : QStringLiteral("∅"));
    return text;
}

bool shouldBeShownDimmedInRuleList(const FWCRuleDisplayValues& rule) { return !rule.isSuggestion() && !rule.active; }

NS::Ref<NS::Color> summaryTextColor(const FWCRuleDisplayValues& rule)
{
    if (shouldBeShownDimmedInRuleList(rule))
        return NS::Color::controlTextColor()->highlightWithLevel(0.66);
    if (rule.isTemporary())
        return NS::Color::colorWithCalibratedRed(0, 0.6, 0, 1);
    return NS::Color::controlTextColor();
}

NS::Ref<NS::Color> ruleNameTextColor(const FWCRuleDisplayValues& rule)
{
    if (rule.processPath.isEmpty())
        return NS::Color::colorWithCalibratedRed(0, 0.2, 0.5, 1);
    return rule.processPathValid ? NS::Color::controlTextColor() : NS::Color::colorWithCalibratedRed(1, 0, 0, 1);
}

NS::Ref<NS::Color> destinationLabelTextColor(const FWCRuleDisplayValues& rule)
{
    return destinationOf(rule)->numberOfAddresses() == 0 ? NS::Color::colorWithCalibratedRed(1, 0, 0, 1)
                                                         : NS::Color::controlTextColor();
}

NS::Ref<NS::Color> actionColor(qint64 action)
{
    switch (action) {
    case 0:
        return NS::Color::colorWithCalibratedRed(0, 0.5, 0, 1);
    case 1:
        return NS::Color::colorWithCalibratedRed(1, 0, 0, 1);
    case 2:
        return NS::Color::colorWithCalibratedRed(1, 0.6, 0, 1);
    default:
        return NS::Color::colorWithCalibratedRed(0, 0, 0, 1);
    }
}

QString destinationLabel(const FWCRuleDisplayValues& rule)
{
    const auto destination = destinationOf(rule);
    if (destination->type() != FWCDestinationTypeHosts)
        return QString();
    const qint64 count = qint64(destination->numberOfAddresses());
    if (count == 0) {
        const QStringList names = destination->names();
        const QString first = names.isEmpty() ? QString() : names.first();
        if (first == FWCPlaceholderHost || FWCIsValidHostName(first))
            return QString();
        return word("Invalid Hostname");
    }
    if (count <= 2)
        return destination->addressDisplayString();
    return NS::format(word("%@ IP addresses"), destination->formattedNumberOfAddresses());
}

QString destinationToolTip(const FWCRuleDisplayValues& rule)
{
    const auto destination = destinationOf(rule);
    const FWCDestinationType type = destination->type();
    if ((type != FWCDestinationTypeDomain && type != FWCDestinationTypeHosts) || destination->numberOfAddresses() <= 1)
        return QString();
    QStringList lines;
    for (const QString& piece : destination->addressDisplayString().split(u','))
        lines << piece.trimmed();
    return lines.join(u'\n');
}

QString actionIconName(const FWCRuleDisplayValues& rule, bool highlighted)
{
    switch (rule.action) {
    case 0:
        return QStringLiteral("AllowAction");
    case 1:
        return QStringLiteral("DenyAction");
    case 2:
        return highlighted ? QStringLiteral("AskActionH") : QStringLiteral("AskAction");
    default:
        return QString();
    }
}

NS::Ref<NS::Image> actionIcon(const FWCRuleDisplayValues& rule, bool highlighted)
{
    const QString name = actionIconName(rule, highlighted);
    const auto image = name.isNull() ? nullptr : NS::Image::imageNamed(name);
    if (!image || rule.active)
        return image;
    return QVImageDimmedWithAlpha(*image, 0.35);
}

QString prominenceIconName(const FWCRuleDisplayValues& rule)
{
    if (!rule.approved)
        return QStringLiteral("Unapproved");
    if (rule.isTemporary())
        return QStringLiteral("TemporaryRule");
    if (rule.processOwnerScope == 2)
        return QStringLiteral("GlobalRule");
    if (rule.processOwnerScope == 1)
        return QStringLiteral("SystemRule");
    return QString();
}

QString prominenceToolTip(const FWCRuleDisplayValues& rule)
{
    if (!rule.approved)
        return word("unapprovedRuleToolTip");
    if (rule.isTemporary())
        return NS::format(word("temporaryRuleToolTipFormat %@"), lifetimeDescription(rule));
    if (rule.processOwnerScope == 2)
        return word("globalRuleToolTip");
    if (rule.processOwnerScope == 1)
        return word("systemRuleToolTip");
    return QString();
}

QString smallApplicationIconName(const FWCRuleDisplayValues& rule)
{
    return rule.processPathValid ? QString() : QStringLiteral("Caution");
}

NS::Ref<NS::Image> smallApplicationIcon(const FWCRuleDisplayValues& rule)
{
    if (!rule.processPathValid)
        return FWCStatusImageNamed(QStringLiteral("Caution"));
    return FWCFileIconTransformer::iconForFile(rule.processPath.isEmpty() ? QString() : rule.processPath,
                                               NS::Size{16, 16});
}

} // namespace FWCRuleDisplay
