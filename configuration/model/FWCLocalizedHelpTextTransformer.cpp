#include "FWCLocalizedHelpTextTransformer.h"

#include "FWGeneratedHelpText.h"
#include "FWMiscFoundationFunctions.h"
#include "FWSharedNotificationNames.h"
#include "FWSimulatorAppNames.h"
#include "FWUserDefaults.h"

#include "QVDateFormatter.h"
#include "QVLineEnumerator.h"
#include "QVLocalizedString.h"

#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/Number.h"

#include <QRegularExpression>
#include <algorithm>

NS_DEFINE_CLASS(FWCLocalizedHelpTextTransformer, 0)

namespace {

const QString RuleHelpTable = QStringLiteral("RuleHelp");
const QString GeneratedSection = QStringLiteral("generated");

// Nothing to say stands as an empty text in a sentence, never as "(null)".
QString nonNull(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

QString helpText(const char* key) { return QVLocalizedStringFromTable(QString::fromUtf8(key), RuleHelpTable); }

QString mediumDate(const QVariant& value)
{
    if (!value.canConvert<NS::Date>() || value.typeId() != qMetaTypeId<NS::Date>())
        return QString();
    QVDateFormatter formatter;
    formatter.setDateStyle(QVDateFormatter::MediumStyle);
    formatter.setTimeStyle(QVDateFormatter::NoStyle);
    return formatter.stringFromDate(value.value<NS::Date>());
}

QString applicationName(const QVariantMap& record)
{
    const QString path = record.value(FWCHelpTextProcessPathKey).toString();
    if (FWIsSimulatorAppName(path)) {
        const QString installed = FWPathForSimulatorAppName(path);
        return FWCIOSSimulatorDisplayName(FWCLocalizedBundleNameForPath(installed.isEmpty() ? path : installed));
    }
    return FWCDisplayNameForPathAndViaPath(path, record.value(FWCHelpTextViaProcessPathKey).toString());
}

QString originText(qint64 origin, QString* suffix)
{
    switch (origin) {
    case 3:
        return helpText("via connection alert");
    case 6:
        return helpText("via connection alert timeout");
    case 7:
        return helpText("automatically during full screen app");
    case 8:
        return helpText("automatically during login");
    case 9:
        return helpText("automatically during Silent Mode");
    case 10:
        *suffix = helpText("because this kind of incoming connection cannot be delayed");
        return helpText("automatically");
    case 14:
        return helpText("automatically during Permissive Mode");
    case 15:
        return helpText("automatically during OS update");
    default:
        return QString();
    }
}

struct Section {
    QStringList names;
    QStringList lines;
};

} // namespace

QString FWCLocalizedHelpTextTransformer::_generateLocalizedHelpTextWithDictionary(const QVariantMap& record)
{
    const QString date = nonNull(mediumDate(record.value(FWCHelpTextDateKey)));
    const QString application = nonNull(applicationName(record));
    QString notes;
    const qint64 note = NS::integerValue(record.value(FWCHelpTextAdditionalNotesKey));
    if (note == FWCHelpTextNoteMovedSSHRuleToLaunchd)
        notes = helpText("_additionalNotes_launchdSSHAutoMigrated");
    else if (note == FWCHelpTextNoteLaunchdSSHPortOnly)
        notes = helpText("_additionalNotes_launchdSSH");

    if (record.contains(FWCHelpTextConnectionAttemptCountKey))
        return NS::format(helpText("_connectWithCountHelpTextFormat %@ %@ %@"), date, application,
                          NS::stringValue(record.value(FWCHelpTextConnectionAttemptCountKey)));
    if (!notes.isEmpty() && record.size() == 1)
        return notes;

    // The record numbers directions 0 incoming, 1 outgoing; a record without one reads as outgoing.
    const bool outgoing =
        !record.contains(FWCHelpTextDirectionKey) || NS::integerValue(record.value(FWCHelpTextDirectionKey)) != 0;
    const QString peer = nonNull(record.value(FWCHelpTextPeerKey).toString());
    const QString farSide = outgoing ? peer : application;
    const int port = int(std::clamp<qint64>(NS::integerValue(record.value(FWCHelpTextPortKey)), 0, 0xFFFF));
    const int protocol = int(std::clamp<qint64>(NS::integerValue(record.value(FWCHelpTextProtocolKey)), 0, 0xFF));
    const qint64 level = FWUserDefaults::sharedInstance()->integerForKey(FWRuleDetailLevel);
    const QString portText = level >= 1 && level <= 3 ? FWCPortDisplayString(port, protocol, int(level)) : QString();
    QString connection;
    if (portText.isNull()) {
        const QString protocolText = FWCProtocolDisplayString(protocol);
        connection = NS::format(helpText("_connectUsingProtocolHelpTextFormat %@ %@"), farSide,
                                nonNull(protocolText));
    } else if (level == 3) {
        connection = farSide;
    } else {
        connection = NS::format(helpText("_connectToPortHelpTextFormat %@ %@"), farSide, portText);
    }
    const QString sentence = outgoing
                                 ? NS::format(helpText("_helpTextFormat %@ %@ %@"), date, application, connection)
                                 : NS::format(helpText("_incomingHelpTextFormat %@ %@ %@"), date, peer, connection);

    const QString action =
        NS::integerValue(record.value(FWCHelpTextActionKey)) == 2 ? helpText("denied") : helpText("allowed");
    QString suffix;
    const QString origin = nonNull(originText(NS::integerValue(record.value(FWCHelpTextOriginKey)), &suffix));
    const QString reply = suffix.isEmpty()
                              ? NS::format(helpText("_helpTextReplyInfoFormat %@ %@"), action, origin)
                              : NS::format(helpText("_helpTextReplyInfoWithSuffixFormat %@ %@ %@"), action, origin, suffix);
    QString result = sentence + u' ' + reply;
    if (!notes.isEmpty())
        result += QStringLiteral("\n\n") + notes;
    return result;
}

QVariant FWCLocalizedHelpTextTransformer::transformedValue(const QVariant& value) const
{
    if (value.typeId() != QMetaType::QString)
        return QVariant();
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    QList<Section> sections;
    QVLineEnumerator lines(value.toString());
    for (QVariant line = lines.nextObject(); line.isValid(); line = lines.nextObject()) {
        const QString string = line.toString();
        if (string.startsWith(u'#')) {
            sections.append(Section{string.mid(1).split(separators, Qt::SkipEmptyParts), {}});
        } else if (!sections.isEmpty()) {
            sections.last().lines.append(string);
        }
    }
    QStringList order;
    QHash<QString, QString> texts;
    for (const Section& section : std::as_const(sections)) {
        QString body;
        for (const QString& line : section.lines)
            body += u'\n' + line;
        body = body.trimmed();
        if (body.isEmpty())
            continue;
        for (const QString& name : section.names) {
            if (name == GeneratedSection)
                body = _generateLocalizedHelpTextWithDictionary(FWCParseGeneratedHelpText(body));
            if (!order.contains(name))
                order.append(name);
            texts.insert(name, body);
        }
    }
    if (order.isEmpty())
        return QVariant();
    const auto main = NS::Bundle::mainBundle();
    const QStringList preferred =
        NS::Bundle::preferredLocalizationsFromArray(order, {}, main ? main->developmentLocalization() : QString());
    return preferred.isEmpty() ? QVariant() : QVariant(texts.value(preferred.first()));
}
