#include "FWMEventDelegationWindow.h"

#include "appkit/Event.h"

NS_DEFINE_CLASS(FWMEventDelegationWindow, 0)

FWMEventDelegationWindow::FWMEventDelegationWindow() = default;

FWMEventDelegationWindow::FWMEventDelegationWindow(const NS::Rect& contentRect, unsigned styleMask,
                                                   NS::BackingStoreType backing, bool defer)
    : NS::Window(contentRect, styleMask, backing, defer)
{
}

FWMEventDelegationWindowDelegate* FWMEventDelegationWindow::eventDelegate() const
{
    return m_eventDelegate.lock().get();
}

void FWMEventDelegationWindow::sendEvent(const NS::Ref<NS::Event>& event)
{
    if (!offerToDelegate(event))
        NS::Window::sendEvent(event);
}

bool FWMEventDelegationWindow::offerToDelegate(const NS::Ref<NS::Event>& event)
{
    if (event) {
        const NS::Ref<FWMEventDelegationWindowDelegate> delegate = m_eventDelegate.lock();
        switch (event->type()) {
        case NS::EventType::LeftMouseDown:
        case NS::EventType::RightMouseDown:
            if (delegate && delegate->processMouseDown(event))
                return true;
            break;
        case NS::EventType::KeyDown:
            if (delegate && delegate->processKeyDown(event))
                return true;
            break;
        case NS::EventType::FlagsChanged:
            if (delegate)
                delegate->modifiedFlagChanged(event);
            break;
        default:
            break;
        }
    }
    return false;
}

NS::ActionHandler FWMEventDelegationWindow::actionHandler(const QString& action)
{
    if (action == u"performClose:") {
        if (const NS::Ref<FWMEventDelegationWindowDelegate> delegate = m_eventDelegate.lock()) {
            // A delegate that closes windows itself does so in the window's place.
            NS::Weak<FWMEventDelegationWindowDelegate> weak = delegate;
            auto self = std::static_pointer_cast<NS::Window>(this->self());
            return [weak, self](const NS::ObjectRef& sender) {
                const auto d = weak.lock();
                if (!d || !d->performClose(sender))
                    self->performClose(sender);
            };
        }
    }
    if (action == u"cancelOperation:") {
        const NS::Ref<FWMEventDelegationWindowDelegate> delegate = m_eventDelegate.lock();
        if (delegate && delegate->closesWithEscape())
            return actionHandler(QStringLiteral("performClose:"));
    }
    return NS::Window::actionHandler(action);
}
