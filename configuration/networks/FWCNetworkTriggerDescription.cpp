#include "FWCNetworkTriggerDescription.h"

#include "QVNibLocalization.h"
#include "QVDateFormatter.h"
#include "QVLocalizedString.h"

#include "appkit/Font.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "foundation/Format.h"

namespace {

const QString Table = QStringLiteral("NetworksWindow");
const QString Missing = QStringLiteral("–");

QString networkTriggerDescriptionText(const QString& key) { return QVLocalizedStringFromTable(key, Table); }
QString orMissing(const QString& value) { return value.isEmpty() ? Missing : value; }

class Builder {
public:
    Builder()
    {
        const double tab = FWCNetworkTriggerDescriptionTabPosition();
        auto style = std::dynamic_pointer_cast<NS::MutableParagraphStyle>(NS::ParagraphStyle::defaultParagraphStyle()->mutableCopy());
        style->setTabStops({NS::TextTab{NS::TextAlignment::Right, tab - 7}, NS::TextTab{NS::TextAlignment::Left, tab}});
        style->setHeadIndent(tab);
        style->setParagraphSpacing(4);
        const double size = NS::Font::smallSystemFontSize();
        m_value = {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(size))},
                   {NS::ParagraphStyleAttributeName, NS::wrap(style)}};
        m_label = {{NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(size))},
                   {NS::ParagraphStyleAttributeName, NS::wrap(style)}};
        m_text.replaceCharactersInRange(NS::makeRange(0, 0), NS::AttributedString(QStringLiteral("\n\n"), m_value));
    }
    // One line: the lead ("\t" or "\n\t") and the label in bold, then ":\t <value>".
    void line(const QString& lead, const QString& labelKey, const QString& value)
    {
        insert(lead, m_label);
        insert(networkTriggerDescriptionText(labelKey), m_label);
        insert(QStringLiteral(":\t ") + value, m_value);
    }
    NS::AttributedString result() const { return m_text; }

private:
    void insert(const QString& piece, const QVariantMap& attributes)
    {
        m_text.insertAttributedString(NS::AttributedString(piece, attributes), m_text.length() - 1);
    }
    QVariantMap m_value, m_label;
    NS::MutableAttributedString m_text;
};

} // namespace

double FWCNetworkTriggerDescriptionTabPosition()
{
    return QVPreferredLocalization() == QLatin1String("de") ? 145.0 : 140.0;
}

NS::AttributedString FWCNetworkTriggerDetailedDescription(const FWCNetworkTrigger& trigger)
{
    Builder builder;
    const NS::Ref<FWNetworkSignature> signature = trigger.networkSignature();
    const QString interfaceName = signature ? signature->interfaceName() : QString();
    builder.line(QStringLiteral("\t"), QStringLiteral("Type"),
                 NS::format(QStringLiteral("%@ (%@)"), orMissing(interfaceName.isEmpty() ? QString() : QVLocalizedText(interfaceName, Table, nullptr)),
                            orMissing(signature ? signature->networkInterface() : QString())));
    if (signature && !signature->wifiSSID().isEmpty())
        builder.line(QStringLiteral("\n\t"), QStringLiteral("Wi-Fi Name"), signature->wifiSSID());
    if (interfaceName == QLatin1String("VPN")) {
        builder.line(QStringLiteral("\n\t"), QStringLiteral("VPN Service"), orMissing(signature->domainName()));
    } else {
        builder.line(QStringLiteral("\n\t"), QStringLiteral("Router MAC"), orMissing(signature ? signature->routerMAC() : QString()));
        const QString ip4 = signature && signature->routerIP4() ? signature->routerIP4()->displayString() : QString();
        if (!ip4.isEmpty())
            builder.line(QStringLiteral("\n\t"), QStringLiteral("Router IPv4"), ip4);
        const QString ip6 = signature && signature->routerIP6() ? signature->routerIP6()->displayString() : QString();
        if (!ip6.isEmpty())
            builder.line(QStringLiteral("\n\t"), QStringLiteral("Router IPv6"), ip6);
    }
    QString lastJoined = Missing;
    const QVariant last = trigger.lastTriggered();
    if (last.isValid() && last.canConvert<NS::Date>()) {
        QVDateFormatter formatter;
        formatter.setDateStyle(QVDateFormatter::MediumStyle);
        formatter.setTimeStyle(QVDateFormatter::MediumStyle);
        lastJoined = formatter.stringFromDate(last.value<NS::Date>());
    }
    builder.line(QStringLiteral("\n\t"), QStringLiteral("Last Joined"), lastJoined);
    const NS::Ref<FWCProfileSwitchingBehavior> behavior = trigger.profileSwitchingBehavior();
    if (behavior && behavior->updatesProfile())
        builder.line(QStringLiteral("\n\t"), QStringLiteral("Action When Joined"), behavior->name());
    return builder.result();
}

QString FWCNetworkTriggerLocalizedAddressString(const FWCNetworkTrigger& trigger)
{
    const NS::Ref<FWGeographicLocation> location = trigger.geographicLocation();
    const std::optional<QVariantMap> placemark = location ? location->placemark() : std::nullopt;
    if (!placemark)
        return {};
    const QVariant linesValue = placemark->value(QStringLiteral("FormattedAddressLines"));
    if (!linesValue.isValid())
        return {};
    QStringList lines;
    for (const QVariant& line : linesValue.toList())
        lines << line.toString();
    const QString country = placemark->value(QStringLiteral("Country")).toString();
    const QString zip = placemark->value(QStringLiteral("ZIP")).toString();
    const QString street = placemark->value(QStringLiteral("Street")).toString();
    if (!country.isEmpty() && !lines.isEmpty() && lines.last() == country)
        lines.removeLast();
    if (!zip.isEmpty()) {
        for (qsizetype i = lines.size() - 1; i >= 1; --i) {
            const QString& line = lines[i];
            if (!street.isEmpty() && line == street)
                continue;
            const qsizetype at = line.indexOf(zip);
            if (at < 0)
                continue;
            const QString rest = line.mid(at + zip.size()).trimmed();
            if (rest.isEmpty())
                lines.removeAt(i);
            else
                lines[i] = rest;
            break;
        }
    }
    return lines.join(QStringLiteral(", "));
}
