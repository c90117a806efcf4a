// A client of the daemon that does one thing to profiles and network triggers and says how it went, for the
// tests of what a user may change. It opens the daemon link as a program does (the kernel step answers the
// seed and the secret given on the command line) and prints one line: "ok ..." or "refused <exception>".
// Usage: fwdaemon_console_client <seed> <secret in hex> <command> [arguments]
//   answer <profile name>            the new-network alert's OK with that profile chosen: the profile is
//                                    activated, a trigger for the alert's network is stored, the alert ends
//   locate <trigger base id>         the location updater's result: the trigger gets a position
//   retarget <trigger base id> <profile name>   the trigger activates another profile
//   retarget-id <trigger base id> <profile base id>
//   activate-id <profile base id>     a profile chosen by its identifier (hidden ones included)
//   rename-trigger <trigger base id> <name>
//   replace-trigger <trigger base id> <name>   a renamed copy inserted in the stored trigger's place
//   rename-profile <profile name> <new name>
//   delete-trigger <trigger base id>

#include "FWDaemonProxy.h"
#include "FWGeographicLocation.h"
#include "FWNetworkTrigger.h"
#include "FWProfile.h"

#include "foundation/Exception.h"
#include "foundation/Set.h"
#include "foundation/Values.h"

#include <cstdio>
#include <cstdlib>

namespace {

int say(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

template <class T> QList<NS::Ref<T>> objectsOf(const QVariantList& values)
{
    QList<NS::Ref<T>> objects;
    for (const QVariant& value : values)
        if (NS::Ref<T> object = NS::unwrap<T>(value))
            objects.append(object);
    return objects;
}

FWProfileRef profileNamed(FWDaemonProtocol& session, const QString& name)
{
    for (const FWProfileRef& profile : objectsOf<FWProfile>(session.modelObjectsOfClassNamed(QStringLiteral("FWProfile"), 0)))
        if (profile->name() == name)
            return profile;
    return nullptr;
}

// A copy of the stored trigger, which the caller may change and send back.
FWNetworkTriggerRef triggerCopy(FWDaemonProtocol& session, const QString& baseIdentifier)
{
    for (const FWNetworkTriggerRef& trigger :
         objectsOf<FWNetworkTrigger>(session.modelObjectsOfClassNamed(QStringLiteral("FWNetworkTrigger"), 4)))
        if (trigger->modelObjectID() && QString::number(trigger->modelObjectID()->baseIdentifier()) == baseIdentifier)
            return std::static_pointer_cast<FWNetworkTrigger>(trigger->copy());
    return nullptr;
}

int answer(FWDaemonProtocol& session, const QString& profileName)
{
    const FWNetworkSignatureRef signature = session.currentNetworkAlertSignature();
    if (!signature)
        return say(QStringLiteral("refused no-alert"));
    const FWProfileRef profile = profileNamed(session, profileName);
    // As the alert ends: the profile first, then the trigger, then the daemon's alert is dismissed.
    session.activateProfile(profile);
    auto trigger = NS::make<FWNetworkTrigger>();
    trigger->setProfileID(profile ? profile->modelObjectID() : nullptr);
    trigger->setUpdatesProfile(true);
    trigger->setNetworkSignature(signature);
    trigger->setLastTriggered(NS::Date::now());
    const QVariantList inserted = session.insertModelObjects({NS::wrap(trigger)});
    const QList<FWNetworkTriggerRef> stored = objectsOf<FWNetworkTrigger>(inserted);
    session.dismissNetworkAlert();
    if (stored.size() != 1 || !stored.front()->modelObjectID())
        return say(QStringLiteral("refused not-stored"));
    return say(QStringLiteral("ok %1").arg(stored.front()->modelObjectID()->baseIdentifier()));
}

int run(FWDaemonProtocol& session, const QStringList& words)
{
    const QString command = words.value(0);
    if (command == QLatin1String("answer"))
        return answer(session, words.value(1));
    if (command == QLatin1String("activate-id")) {
        auto profile = NS::make<FWProfile>();
        profile->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(words.value(1).toULongLong(), 1));
        session.activateProfile(profile);
        return say(QStringLiteral("ok"));
    }
    if (command == QLatin1String("rename-profile")) {
        const FWProfileRef stored = profileNamed(session, words.value(1));
        if (!stored)
            return say(QStringLiteral("refused no-profile"));
        auto profile = std::static_pointer_cast<FWProfile>(stored->copy());
        profile->setName(words.value(2));
        session.updateModelObjects({NS::wrap(profile)});
        return say(QStringLiteral("ok"));
    }
    const FWNetworkTriggerRef trigger = triggerCopy(session, words.value(1));
    if (!trigger)
        return say(QStringLiteral("refused no-trigger"));
    if (command == QLatin1String("locate")) {
        trigger->setGeographicLocation(
            FWGeographicLocation::initWithLatitude(47.37, 8.54, 408, 10, 10, NS::Date::now(), std::nullopt));
    } else if (command == QLatin1String("retarget")) {
        const FWProfileRef profile = profileNamed(session, words.value(2));
        trigger->setProfileID(profile ? profile->modelObjectID() : nullptr);
    } else if (command == QLatin1String("retarget-id")) {
        trigger->setProfileID(
            FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(words.value(2).toULongLong(), 1));
    } else if (command == QLatin1String("rename-trigger")) {
        trigger->setCustomName(words.value(2));
    } else if (command == QLatin1String("replace-trigger")) {
        trigger->setCustomName(words.value(2));
        session.insertModelObjects({NS::wrap(trigger)});
        return say(QStringLiteral("ok"));
    } else if (command == QLatin1String("delete-trigger")) {
        session.deleteModelObjects(NS::Set::setWithArray({NS::wrap(trigger->modelObjectID())}));
        return say(QStringLiteral("ok"));
    } else {
        return say(QStringLiteral("unknown %1").arg(command));
    }
    session.updateModelObjects({NS::wrap(trigger)});
    return say(QStringLiteral("ok"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <seed> <secret in hex> <command> [arguments]\n", argv[0]);
        return 2;
    }
    const quint32 seed = quint32(std::strtoul(argv[1], nullptr, 10));
    const QByteArray secret = QByteArray::fromHex(argv[2]);
    FWDaemonLinkKernel kernel;
    kernel.clientType = 1;
    kernel.open = [seed, secret](quint32& seedOut, QByteArray& secretOut) -> NS::Ref<FWError> {
        seedOut = seed;
        secretOut = secret;
        return nullptr;
    };
    FWSetDaemonLinkKernel(kernel);
    const NS::Ref<FWDaemonProtocol> session = FWDaemonProxy();
    if (!session)
        return say(QStringLiteral("refused no-session"));
    QStringList words;
    for (int i = 3; i < argc; ++i)
        words.append(QString::fromLocal8Bit(argv[i]));
    try {
        return run(*session, words);
    } catch (const NS::Exception& e) {
        return say(QStringLiteral("refused %1").arg(e.name()));
    }
}
