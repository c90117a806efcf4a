#include "FWGeneratedHelpText.h"

#include "FWMiscFoundationFunctions.h"
#include "FWRule.h"
#include "FWServiceNames.h"

#include "QVBundleExtensions.h"
#include "QVLocalizedString.h"

#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/Number.h"

#include <QFileInfo>

namespace {

const QString GeneratedMarker = QStringLiteral("#generated");
const QString DisplayStrings = QStringLiteral("DisplayStrings");

QString text(const char* key)
{
    return QVLocalizedString(QString::fromUtf8(key), DisplayStrings);
}

QString escaped(const QString& value)
{
    QString out = value;
    out.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return out;
}

// The last path component without its extension (a leading dot is no extension).
QString lastComponentWithoutExtension(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name;
}

QString dateText(const NS::Date& date)
{
    return QString::asprintf("%f", date.timeIntervalSinceReferenceDate());
}

QString directionWord(qint64 direction)
{
    return direction == 0 ? QStringLiteral("incoming") : QStringLiteral("outgoing");
}

QString actionWord(qint64 action)
{
    switch (action) {
    case 0: return QStringLiteral("none");
    case 1: return QStringLiteral("allow");
    case 2: return QStringLiteral("deny");
    case 3: return QStringLiteral("ask");
    case 4: return QStringLiteral("count");
    default: return QString();
    }
}

qint32 actionNumber(const QString& word)
{
    if (word == QLatin1String("allow"))
        return 1;
    if (word == QLatin1String("deny"))
        return 2;
    if (word == QLatin1String("ask"))
        return 3;
    if (word == QLatin1String("count"))
        return 4;
    return 0;
}

struct OriginWord {
    int origin;
    const char* word;
};
constexpr OriginWord originWords[] = {
    {3, "alert"},
    {6, "automatic alert"},
    {7, "automatic full screen app"},
    {8, "automatic login"},
    {9, "automatic silent mode"},
    {10, "automatic incoming"},
    {14, "permissive mode"},
    {15, "automatic OS update"},
};

QString originWord(qint64 origin)
{
    for (const auto& entry : originWords)
        if (entry.origin == origin)
            return QString::fromLatin1(entry.word);
    return QStringLiteral("unknown");
}

qint32 originNumber(const QString& word)
{
    for (const auto& entry : originWords)
        if (word == QLatin1String(entry.word))
            return entry.origin;
    if (word == QLatin1String("automatic async incoming"))
        return 10;
    return 0;
}

} // namespace

// --- Writers -----------------------------------------------------------------------------------------------------

QString FWCGeneratedHelpText(const QString& date, const QString& direction, const QString& processPath,
                             const QString& viaProcessPath, const QString& port, const QString& protocol,
                             const QString& origin, const QString& peer, const QString& action,
                             const QString& connectionAttemptCount, const QString& additionalNotes)
{
    QString block = GeneratedMarker + QLatin1Char('\n');
    const std::pair<const QString&, const QString&> fields[] = {
        {FWCHelpTextDateKey, date},
        {FWCHelpTextDirectionKey, direction},
        {FWCHelpTextProcessPathKey, processPath},
        {FWCHelpTextViaProcessPathKey, viaProcessPath},
        {FWCHelpTextPeerKey, peer},
        {FWCHelpTextPortKey, port},
        {FWCHelpTextProtocolKey, protocol},
        {FWCHelpTextActionKey, action},
        {FWCHelpTextOriginKey, origin},
        {FWCHelpTextConnectionAttemptCountKey, connectionAttemptCount},
        {FWCHelpTextAdditionalNotesKey, additionalNotes},
    };
    for (const auto& [key, value] : fields) {
        if (value.isNull())
            continue;
        block += key + QLatin1String(": ") + value + QLatin1Char('\n');
    }
    return block;
}

QString FWCGeneratedHelpTextForConnection(const std::optional<NS::Date>& date, int outgoing,
                                          const QString& processPath, const QString& viaProcessPath, int port,
                                          int protocol, int origin, const QString& peer, int action,
                                          quint64 connectionAttemptCount, int additionalNotes)
{
    // The peer is escaped like the paths: a line feed in it would otherwise end its line and be read back as
    // a cut peer followed by a stray field.
    return FWCGeneratedHelpText(date ? dateText(*date) : QString(), directionWord(outgoing),
                                processPath.isNull() ? QString() : escaped(processPath),
                                viaProcessPath.isNull() ? QString() : escaped(viaProcessPath),
                                QString::asprintf("%i", port), QString::asprintf("%i", protocol), originWord(origin),
                                peer.isNull() ? QString() : escaped(peer), actionWord(action),
                                connectionAttemptCount ? QString::asprintf("%llu", (unsigned long long)connectionAttemptCount)
                                                       : QString(),
                                additionalNotes ? QString::asprintf("%d", additionalNotes) : QString());
}

QString FWCGeneratedHelpTextForConnectionAttempt(const std::optional<NS::Date>& date, int outgoing,
                                                 const QString& processPath, const QString& viaProcessPath,
                                                 int port, int protocol, int origin, const QString& peer,
                                                 int action)
{
    return FWCGeneratedHelpTextForConnection(date, outgoing, processPath, viaProcessPath, port, protocol, origin,
                                             peer, action, 0, 0);
}

QString FWCGeneratedHelpTextForRule(const std::optional<NS::Date>& date, const FWRule& rule, const QString& peer,
                                    int action, int additionalNotes)
{
    return FWCGeneratedHelpTextForConnection(date, rule.direction(), rule.processPath(), rule.viaProcessPath(),
                                             int(rule.portRange().location), int(rule.protocol()),
                                             int(rule.origin()), peer, action, 0, additionalNotes);
}

QString FWCGeneratedHelpTextForRuleWithoutNotes(const std::optional<NS::Date>& date, const FWRule& rule,
                                                const QString& peer, int action)
{
    return FWCGeneratedHelpTextForRule(date, rule, peer, action, 0);
}

QString FWCGeneratedHelpTextForRuleWithCount(const std::optional<NS::Date>& date, const FWRule& rule,
                                             quint64 connectionAttemptCount)
{
    return FWCGeneratedHelpTextForConnection(date, rule.direction(), rule.processPath(), rule.viaProcessPath(), 0,
                                             0, int(rule.origin()), QString(), 0, connectionAttemptCount, 0);
}

QString FWCGeneratedHelpTextFromDictionary(const QVariantMap& dictionary)
{
    auto written = [&](const QString& key) -> QString {
        if (!dictionary.contains(key))
            return QString();
        const QVariant value = dictionary.value(key);
        if (value.canConvert<NS::Date>() && value.userType() == qMetaTypeId<NS::Date>())
            return dateText(value.value<NS::Date>());
        if (NS::isNumber(value)) {
            const qint64 number = NS::integerValue(value);
            if (key == FWCHelpTextDirectionKey)
                return directionWord(number);
            if (key == FWCHelpTextActionKey)
                return actionWord(number);
            if (key == FWCHelpTextOriginKey)
                return originWord(number);
            if (key == FWCHelpTextConnectionAttemptCountKey)
                return QString::number(NS::unsignedLongLongValue(value));
            return QString::number(number);
        }
        if (value.typeId() == QMetaType::QString)
            return escaped(value.toString());
        return QString();
    };
    return FWCGeneratedHelpText(written(FWCHelpTextDateKey), written(FWCHelpTextDirectionKey),
                                written(FWCHelpTextProcessPathKey), written(FWCHelpTextViaProcessPathKey),
                                written(FWCHelpTextPortKey), written(FWCHelpTextProtocolKey),
                                written(FWCHelpTextOriginKey), written(FWCHelpTextPeerKey),
                                written(FWCHelpTextActionKey), written(FWCHelpTextConnectionAttemptCountKey),
                                written(FWCHelpTextAdditionalNotesKey));
}

QString FWCReplaceGeneratedHelpTextNotes(const QString& text, int note)
{
    QVariantMap fields = FWCParseGeneratedHelpText(text);
    if (note)
        fields.insert(FWCHelpTextAdditionalNotesKey, note);
    else
        fields.remove(FWCHelpTextAdditionalNotesKey);
    return FWCGeneratedHelpTextFromDictionary(fields);
}

// --- Reader ------------------------------------------------------------------------------------------------------

QVariantMap FWCParseGeneratedHelpText(const QString& text)
{
    QVariantMap fields;
    QString body = text;
    const QString prefix = GeneratedMarker + QLatin1Char('\n');
    if (body.startsWith(prefix))
        body.remove(0, prefix.size());
    const QStringList lines = body.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line.replace(QLatin1String("\\n"), QLatin1String("\n"));
        const qsizetype separator = line.indexOf(QLatin1String(": "));
        if (separator < 0)
            continue;
        const QString key = line.left(separator);
        const QString value = line.mid(separator + 2);
        QVariant typed;
        if (key == FWCHelpTextDateKey) {
            typed = QVariant::fromValue(NS::Date(NS::doubleValue(value)));
        } else if (key == FWCHelpTextDirectionKey) {
            if (value == QLatin1String("incoming"))
                typed = 0;
            else if (value == QLatin1String("outgoing"))
                typed = 1;
            else
                continue;
        } else if (key == FWCHelpTextPortKey || key == FWCHelpTextProtocolKey) {
            typed = NS::intValue(value);
        } else if (key == FWCHelpTextActionKey) {
            typed = actionNumber(value);
        } else if (key == FWCHelpTextOriginKey) {
            typed = originNumber(value);
        } else if (key == FWCHelpTextConnectionAttemptCountKey) {
            typed = QVariant::fromValue<quint64>(NS::unsignedLongLongValue(value));
        } else if (key == FWCHelpTextAdditionalNotesKey) {
            typed = NS::intValue(value);
        } else {
            typed = value;
        }
        fields.insert(key, typed);
    }
    return fields;
}

// --- Localized name fragments -------------------------------------------------------------------------------------

QString FWCDisplayNameForPath(const QString& path)
{
    if (path.isNull())
        return QString();
    const QString application = QVApplicationPathForExecutablePath(path);
    QString name = application.section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        name = application;
    if (name.endsWith(QLatin1String(".app")))
        name.chop(4);
    return name;
}

QString FWCProcessAndViaDisplayName(const QString& name, const QString& viaName)
{
    if (name.isNull())
        return QString();
    if (viaName.isEmpty())
        return name;
    return NS::format(text("%@ via %@"), name, viaName);
}

QString FWCDisplayNameForPathAndViaPath(const QString& path, const QString& viaPath)
{
    const QString name = FWCDisplayNameForPath(path);
    if (name.isNull())
        return QString();
    if (viaPath.isEmpty())
        return name;
    return FWCProcessAndViaDisplayName(name, FWCDisplayNameForPath(viaPath));
}

QString FWCProtocolDisplayString(int protocol)
{
    if (protocol < 1)
        return QString();
    return NS::format(text("%@ protocol"), FWProtocolNameForNumber(quint32(protocol)));
}

QString FWCPortDisplayString(int port, int protocol, int detailLevel)
{
    if (port < 1)
        return QString();
    if (detailLevel == 3)
        return QStringLiteral("");
    const QString number = QString::number(port);
    QString fragment;
    if (detailLevel == 2)
        fragment = NS::format(text("port %@"), number);
    else if (detailLevel == 1)
        fragment = NS::format(text("%@ port %@"), FWProtocolNameForNumber(quint32(protocol)), number);
    else
        return QString();
    const QString service = FWServiceNameForPort(quint32(port));
    if (!service.isEmpty() && service != number)
        fragment += NS::format(text(" (%@)"), service);
    return fragment;
}

QString FWCIOSSimulatorDisplayName(const QString& name)
{
    if (name.isNull())
        return QString();
    return NS::format(text("%@ in iOS Simulator"), name);
}

QString FWCLocalizedBundleNameForPath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    auto bundle = NS::Bundle::bundleWithPath(path);
    if (!bundle) {
        const QString folder = QFileInfo(path).path();
        if (QVApplicationPathForExecutablePath(path) == folder)
            bundle = NS::Bundle::bundleWithPath(folder);
    }
    if (bundle) {
        QString name = QVBundleExtensions::localizedBundleDisplayNameWithoutFallback(*bundle);
        if (name.isEmpty())
            name = QVBundleExtensions::localizedBundleNameWithoutFallback(*bundle);
        if (!name.isEmpty())
            return name;
    }
    return lastComponentWithoutExtension(path);
}

QString FWCIOSSimulatorPrefix()
{
    return text("iOS Simulator → ");
}

QString FWCIOSSimulatorPrefixedName(const QString& name)
{
    if (name.isNull())
        return QString();
    return FWCIOSSimulatorPrefix() + name;
}

QString FWCIOSAppDisplayName(const QString& name)
{
    if (name.isNull())
        return QString();
    return NS::format(text("%@ (iOS)"), name);
}
