#include "FWServiceNames.h"

#include "QVLineEnumerator.h"
#include "QVTokenEnumerator.h"

#include "foundation/Number.h"
#include "foundation/Range.h"

#include <QFile>
#include <QHash>
#include <optional>

namespace {

struct Tables {
    std::optional<QHash<quint32, QString>> portToService;
    std::optional<QHash<QString, qint64>> serviceToPort;
    std::optional<QHash<quint32, QString>> numberToProtocol;
    std::optional<QHash<QString, qint64>> protocolToNumber;
    QString folder = QStringLiteral("/etc"); // where the databases are read
};

Tables& tables()
{
    static Tables t;
    return t;
}

// The database as ASCII text (bytes above 127 become replacement characters); nullopt when it cannot be read.
// The system's own file: the names of ports and protocols are the machine's, whatever root Ferrowall's own
// files are kept under.
std::optional<QString> readASCII(const QString& name)
{
    QFile file(tables().folder + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes)
        text.append(static_cast<unsigned char>(c) < 128 ? QChar::fromLatin1(c) : QChar(QChar::ReplacementCharacter));
    return text;
}

// Calls `line` with the first two white-space separated tokens of every line that does not begin with "#".
template <class F> void forEachEntry(const QString& text, F&& entry)
{
    QVLineEnumerator lines(text);
    for (QVariant v = lines.nextObject(); v.isValid(); v = lines.nextObject()) {
        const QString line = v.toString();
        if (line.startsWith(QLatin1Char('#')))
            continue;
        QVTokenEnumerator tokens(line);
        const QVariant first = tokens.nextObject();
        const QVariant second = tokens.nextObject();
        if (!first.isValid() || !second.isValid())
            continue;
        entry(first.toString(), second.toString());
    }
}

struct ExtraProtocol {
    quint32 number;
    const char* name;
};
constexpr ExtraProtocol extraProtocols[] = {{250, "LAP"}, {251, "AURP"}, {252, "ASP"}, {253, "AFP"}, {255, "RAW"}};

} // namespace

void FWLoadServiceNames()
{
    auto& t = tables();
    t.portToService.emplace();
    t.serviceToPort.emplace();
    const auto text = readASCII(QStringLiteral("services"));
    if (!text)
        return;
    forEachEntry(*text, [&](const QString& name, const QString& portText) {
        if (portText.startsWith(QLatin1Char('#')))
            return;
        if (t.serviceToPort->contains(name))
            return;
        const quint32 port = quint32(NS::intValue(portText));
        t.serviceToPort->insert(name, port);
        t.portToService->insert(port, name);
    });
}

void FWLoadProtocolNames()
{
    auto& t = tables();
    t.numberToProtocol.emplace();
    t.protocolToNumber.emplace();
    if (const auto text = readASCII(QStringLiteral("protocols"))) {
        forEachEntry(*text, [&](const QString& name, const QString& numberText) {
            const quint32 number = quint32(NS::intValue(numberText));
            const QString upper = name.toUpper();
            t.numberToProtocol->insert(number, upper);
            t.protocolToNumber->insert(upper, number);
        });
    }
    for (const auto& extra : extraProtocols) {
        const QString name = QString::fromLatin1(extra.name);
        t.numberToProtocol->insert(extra.number, name);
        t.protocolToNumber->insert(name, extra.number);
    }
}

QString FWServiceNameForPort(quint32 port)
{
    if (!tables().portToService)
        FWLoadServiceNames();
    return tables().portToService->value(port);
}

qint64 FWPortForServiceName(const QString& name)
{
    if (!tables().serviceToPort)
        FWLoadServiceNames();
    return tables().serviceToPort->value(name.toLower(), NS::NotFound);
}

QString FWProtocolNameForNumber(quint32 protocol)
{
    if (!tables().numberToProtocol)
        FWLoadProtocolNames();
    return tables().numberToProtocol->value(protocol);
}

qint64 FWProtocolNumberForName(const QString& name)
{
    if (!tables().protocolToNumber)
        FWLoadProtocolNames();
    return tables().protocolToNumber->value(name.toUpper(), NS::NotFound);
}

void FWResetServiceAndProtocolNamesForTesting(const QString& folder)
{
    tables() = Tables{};
    if (!folder.isEmpty())
        tables().folder = folder;
}
