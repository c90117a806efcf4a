#include "FWApplication.h"

#include "FWAccessibilityGuard.h"
#include "FWDisableDictionaryLookUp.h"
#include "FWScriptingAdditionUserDefaultsObserver.h"

#include "foundation/NotificationCenter.h"

#include <QFile>
#include <unistd.h>

NS_DEFINE_CLASS(FWApplication, 0)

FWApplication::FWApplication()
{
    FWInstallAccessibilityGuard();
    FWInstallDictionaryLookUpFilter();
}

QString FWProcessExecutablePath(qint64 pid)
{
    if (pid <= 0)
        return {};
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char buffer[1024];
    const ssize_t n = readlink(link.constData(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer) // a longer path would be cut: none rather than a wrong one
        return {};
    return QFile::decodeName(QByteArray(buffer, int(n)));
}

namespace {

// A press, release or drag of a pointer button.
bool isButtonEvent(const NS::Event& event)
{
    switch (event.type()) {
    case NS::EventType::LeftMouseDown:
    case NS::EventType::LeftMouseUp:
    case NS::EventType::LeftMouseDragged:
    case NS::EventType::RightMouseDown:
    case NS::EventType::RightMouseUp:
    case NS::EventType::RightMouseDragged:
    case NS::EventType::OtherMouseDown:
    case NS::EventType::OtherMouseUp:
    case NS::EventType::OtherMouseDragged:
        return true;
    default:
        return false;
    }
}

} // namespace

bool FWApplication::ignoresSimulatedInput(const NS::Ref<NS::Event>& event)
{
    if (!event || FWGUIScriptingAllowed() || !event->hasWindowSystemOrigin() ||
        event->sourceState() == NS::EventSourceState::HIDSystem)
        return false;
    if (isButtonEvent(*event))
        return true;
    if (!event->isKeyEvent())
        return false;
    QVariantMap info{{QStringLiteral("event"), NS::wrap(event)}};
    if (const qint64 pid = event->sourceProcessID(); pid > 0) {
        info.insert(QStringLiteral("sourcePID"), pid);
        if (const QString path = FWProcessExecutablePath(pid); !path.isEmpty())
            info.insert(QStringLiteral("sourceProcessPath"), path);
    }
    NS::NotificationCenter::defaultCenter().post(FWApplicationDidIgnoreSimulatedKeyboardEventNotification, self(), info);
    return true;
}

void FWApplication::sendEvent(const NS::Ref<NS::Event>& event)
{
    if (ignoresSimulatedInput(event))
        return;
    NS::Application::sendEvent(event);
}

bool FWApplication::admitsWindowSystemEvent(const NS::Ref<NS::Event>& event) { return !ignoresSimulatedInput(event); }

void FWApplication::finishLaunching()
{
    detail::FWScriptingAdditionUserDefaultsObserver::shared();
    NS::Application::finishLaunching();
    // Force-click quick look, the dictionary panel and automatic window tabbing do not exist here.
}
