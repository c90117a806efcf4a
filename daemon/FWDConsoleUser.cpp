#include "FWDConsoleUser.h"

#include "FWLogindConsoleUserSource.h"
#include "FWDSettings.h"

#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"

namespace {

struct Watch {
    std::shared_ptr<FWConsoleUserSource> source;
    bool sourceChosen = false;
    NS::ObjectRef context; // retained while the watch runs
};

Watch& watch()
{
    static Watch w;
    return w;
}

} // namespace

std::shared_ptr<FWConsoleUserSource> FWDConsoleUserSourceInUse()
{
    Watch& w = watch();
    if (!w.sourceChosen) {
        w.sourceChosen = true;
        w.source = FWLogindConsoleUserSource::connectToSystemBus();
    }
    return w.source;
}

void FWDSetConsoleUserSource(std::shared_ptr<FWConsoleUserSource> source)
{
    Watch& w = watch();
    if (w.source && w.source != source)
        w.source->stop();
    w.source = std::move(source);
    w.sourceChosen = true;
    w.context.reset();
}

bool FWDStartConsoleUserWatch(const NS::ObjectRef& context)
{
    if (!context) {
        FWDLogLine(QStringLiteral("FWDStartConsoleUserWatch failed: -1"));
        return false;
    }
    const std::shared_ptr<FWConsoleUserSource> source = FWDConsoleUserSourceInUse();
    if (!source) {
        FWDLogLine(QStringLiteral("No login manager (logind) on the system bus: console users are not followed"));
        return true;
    }
    const NS::Weak<NS::Object> weakContext = context;
    if (!source->start([weakContext] { FWDConsoleUserCallback(weakContext.lock().get()); })) {
        FWDLogLine(QStringLiteral("FWDStartConsoleUserWatch failed: -2"));
        return false;
    }
    watch().context = context;
    return true;
}

void FWDStopConsoleUserWatch()
{
    Watch& w = watch();
    if (w.source)
        w.source->stop();
    w.context.reset();
}

void FWDConsoleUserCallback(const NS::Object* context)
{
    if (!context) {
        FWDLogLine(QStringLiteral("FWDConsoleUserCallback: no context"));
        return;
    }
    quint32 uid = 0;
    quint32 gid = 0;
    const QString name = FWDCopyConsoleUser(&uid, &gid);
    NS::NotificationCenter& center = NS::NotificationCenter::defaultCenter();
    if (name.isNull()) {
        center.post(FWDConsoleUserDidLogOutNotification, context);
        return;
    }
    center.post(FWDConsoleUserDidChangeNotification, context,
                QVariantMap{{QStringLiteral("uid"), uid}, {QStringLiteral("gid"), gid}, {QStringLiteral("name"), name}});
}

QString FWDCopyConsoleUser(quint32* uid, quint32* gid)
{
    const std::shared_ptr<FWConsoleUserSource> source = FWDConsoleUserSourceInUse();
    const std::optional<FWConsoleUser> user = source ? source->consoleUser() : std::nullopt;
    if (!user)
        return QString();
    if (uid)
        *uid = user->uid;
    if (gid)
        *gid = user->gid;
    return user->name.isNull() ? QStringLiteral("") : user->name;
}

std::optional<quint32> FWDConsoleUserID()
{
    quint32 uid = 0;
    const QString name = FWDCopyConsoleUser(&uid, nullptr);
    // The login screen holds the console for nobody.
    if (name.isNull() || name == FWLoginWindowUserName)
        return std::nullopt;
    return uid;
}
