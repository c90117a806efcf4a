#include "QVModalSheetExtensions.h"

#include "appkit/Application.h"
#include "appkit/Dragging.h"
#include "appkit/Drawer.h"
#include "appkit/Event.h"
#include "appkit/View.h"
#include "appkit/Window.h"

namespace {

NS::DraggingAnswerHook s_previousDragHook = nullptr;
NS::DrawerWindow::SendEventHook s_previousDrawerHook = nullptr;
bool s_installed = false;

unsigned refuseDropsWhileSheet(NS::View* view, NS::DraggingInfo& info, const std::function<unsigned()>& platform)
{
    if (view && QVWindowIsRunningModalSheet(view->window()))
        return NS::DragOperationNone;
    return s_previousDragHook ? s_previousDragHook(view, info, platform) : platform();
}

void quietDrawerWhileSheet(NS::DrawerWindow* window, const NS::Ref<NS::Event>& event, const std::function<void()>& platform)
{
    if (QVWindowIsRunningModalSheet(window)) {
        if (event && event->type() == NS::EventType::LeftMouseDown)
            NS::Application::sharedApplication()->activateIgnoringOtherApps(true);
        return;
    }
    if (s_previousDrawerHook)
        s_previousDrawerHook(window, event, platform);
    else
        platform();
}

} // namespace

bool QVWindowIsRunningModalSheet(const NS::Window* window)
{
    if (!window)
        return false;
    if (dynamic_cast<const NS::DrawerWindow*>(window)) {
        const NS::Window* parent = window->parentWindow();
        return parent && parent->attachedSheet();
    }
    return bool(window->attachedSheet());
}

void QVInstallModalSheetGuards()
{
    if (s_installed)
        return;
    s_installed = true;
    s_previousDragHook = NS::setTextAndTableDraggingAnswerHook(&refuseDropsWhileSheet);
    s_previousDrawerHook = NS::DrawerWindow::setSendEventHook(&quietDrawerWhileSheet);
}

// Installed when the program starts, as the platform installs categories when their classes load. Programs
// refer to this symbol (see CMakeLists.txt), so the object file is always linked in.
extern "C" {
int QVModalSheetGuardsLinked = 0;
}

namespace {
const bool s_installAtStart = (QVInstallModalSheetGuards(), true);
} // namespace
