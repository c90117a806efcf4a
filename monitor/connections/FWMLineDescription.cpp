#include "FWMLineDescription.h"

#include "FWMDNSAddress.h"
#include "FWMDNSGroup.h"
#include "FWMDNSName.h"
#include "FWMDataModel.h"
#include "FWMExecutable.h"
#include "FWMProcessGroup.h"
#include "FWMSortOrder.h"
#include "FWMSummaryConnection.h"

#include "FWIPAddress.h"
#include "FWTrafficMeter.h"

#include "foundation/Format.h"

namespace {

QString lineBytes(int64_t value) { return FWFormatValueWithUnit(false, QStringLiteral("B"), double(value)); }

QString lineAddressText(const FWMDNSGroup* group)
{
    if (!group || !group->primaryDNSAddress() || !group->primaryDNSAddress()->IPAddress())
        return QString();
    return group->primaryDNSAddress()->IPAddress()->displayString();
}

bool lineRespectsPrivacy(FWMDataModel* model)
{
    return model && model->parameterForKey(QStringLiteral("RespectOtherUsersPrivacy")).toBool();
}

QString lineConnectionText(FWMConnection& c)
{
    FWMDataModel* model = c.dataModel();
    const FWMProcessGroup* group = c.processGroup().get();
    const uint32_t uidGroup = group ? group->UIDGroup() : 0;
    const bool incoming = c.connectDirection() == 1;
    const QString user = uidGroup && model ? model->userNameForUID(uidGroup, 0) : QString();
    if (uidGroup && lineRespectsPrivacy(model))
        return NS::format(QStringLiteral("\t%@ connection by user %@"),
                          incoming ? QStringLiteral("Incoming") : QStringLiteral("Outgoing "), user);
    const QString direction = incoming ? QStringLiteral("Incoming from") : QStringLiteral("Outgoing to");
    QString text = uidGroup ? NS::format(QStringLiteral("\tUser %@: %@ "), user, direction)
                            : NS::format(QStringLiteral("\t%@ "), direction);
    if (const auto& name = c.peerName()) {
        FWMDNSGroup* nameGroup = name->DNSGroup();
        const QString primary = nameGroup && nameGroup->primaryDNSName() ? nameGroup->primaryDNSName()->decoratedName()
                                                                         : name->decoratedName();
        text += NS::format(QStringLiteral("%@ (%@), "), primary, lineAddressText(nameGroup));
    } else {
        text += NS::format(QStringLiteral("%@, "), lineAddressText(c.addressGroup()));
    }
    const FWMPortAndProtocol port(c.port(), uint16_t(c.protocol()), 0, false);
    if (!port.portString().isEmpty())
        text += NS::format(QStringLiteral("Port %@, "), port.portString());
    text += NS::format(QStringLiteral("Protocol %@ (%i), "), port.protoString(), int(c.protocol()));
    const FWMDataAmounts total = c.totalTraffic();
    text += NS::format(QStringLiteral("%@ sent, %@ received"), lineBytes(total.bytes[1]), lineBytes(total.bytes[0]));
    return text;
}

} // namespace

QString FWMLineDescription(const FWMSummaryConnection& summary, const FWMProcessGroup* previousGroup)
{
    QString text;
    const FWMProcessGroup* group = summary.processGroup().get();
    if (group != previousGroup) {
        if (previousGroup)
            text += QLatin1Char('\n');
        text += summary.displayedProcessName() + QLatin1Char('\n');
        if (group) {
            const QString bundle = group->bundlePath();
            const auto& primary = group->primaryExecutable();
            text += (bundle.isEmpty() && primary ? primary->name() : bundle) + QLatin1Char('\n');
            if (const auto via = group->viaExecutable())
                text += (via->bundlePath().isEmpty() ? via->name() : via->bundlePath()) + QLatin1Char('\n');
        }
        const FWMDataAmounts total = summary.totalTraffic();
        text += NS::format(QStringLiteral("Total: %@ sent, %@ received\n"), lineBytes(total.bytes[1]), lineBytes(total.bytes[0]));
    }
    std::vector<FWMConnection*> listed;
    if (summary.addressGroup()) {
        for (const auto& d : summary.details())
            listed.push_back(d.get());
    } else if (summary.details().size() == 1) {
        if (auto* only = dynamic_cast<FWMSummaryConnection*>(summary.details().front().get()))
            for (const auto& d : only->details())
                listed.push_back(d.get());
    } else {
        return text + NS::format(QStringLiteral("\tSummary of %lu connections"), (unsigned long)summary.details().size());
    }
    QStringList lines;
    for (auto* c : listed)
        lines.append(lineConnectionText(*c));
    return text + lines.join(QLatin1Char('\n'));
}
