#include "appkit/WindowController.h"

#include "appkit/Application.h"
#include "appkit/Document.h"
#include "appkit/View.h"
#include "foundation/Exception.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(WindowController, "NSWindowController", 0)

namespace {
WindowController::NibWindowLoader& nibWindowLoader()
{
    static WindowController::NibWindowLoader loader;
    return loader;
}
} // namespace

WindowController::WindowController() = default;
WindowController::WindowController(const Ref<Window>& window) { setWindow(window); }
WindowController::WindowController(const QString& nibName, const ObjectRef& owner) : m_nibName(nibName), m_owner(owner) {}

WindowController::~WindowController()
{
    if (m_window && m_window->windowController() == this) {
        m_window->setWindowController(nullptr);
        m_window->setNextResponder(nullptr);
    }
}

void WindowController::setNibWindowLoader(NibWindowLoader loader) { nibWindowLoader() = std::move(loader); }

Ref<Window> WindowController::window()
{
    if (!m_window) {
        windowWillLoad();
        loadWindow();
        if (m_window) {
            if (!m_autosaveName.isEmpty())
                m_window->setFrameAutosaveName(m_autosaveName);
            synchronizeWindowTitleWithDocumentName();
            windowDidLoad();
            cascadeFromPreviousDocumentWindow();
        }
    }
    return m_window;
}

void WindowController::cascadeFromPreviousDocumentWindow()
{
    if (!m_cascade || !document() || m_window->hasBeenPlaced())
        return;
    auto app = Application::sharedApplicationIfExists();
    if (!app)
        return;
    // The front-most document window of another controller: this one opens down and right of it.
    for (const auto& w : app->orderedWindows()) {
        WindowController* controller = w->windowController();
        if (w == m_window || !controller || controller == this || !controller->document())
            continue;
        m_window->cascadeTopLeftFromPoint(w->cascadeTopLeftFromPoint(ZeroPoint));
        return;
    }
}

void WindowController::setWindow(const Ref<Window>& window)
{
    if (m_window == window)
        return;
    if (m_window && m_window->windowController() == this) {
        m_window->setWindowController(nullptr);
        m_window->setNextResponder(nullptr);
    }
    m_window = window;
    if (m_window) {
        m_window->setWindowController(this);
        if (auto me = std::dynamic_pointer_cast<Responder>(weak_from_this().lock()))
            m_window->setNextResponder(me);
    }
}

void WindowController::loadWindow()
{
    if (!m_nibName.isEmpty() && nibWindowLoader())
        setWindow(nibWindowLoader()(*this, m_nibName));
}

void WindowController::showWindow(const ObjectRef& sender)
{
    if (auto w = window()) {
        // Attaching the controller to the chain needs a shared self, which exists by now.
        if (auto me = std::dynamic_pointer_cast<Responder>(weak_from_this().lock()); me && w->nextResponder() != me)
            w->setNextResponder(me);
        w->makeKeyAndOrderFront(sender);
    }
}

void WindowController::close()
{
    if (m_window)
        m_window->close();
}

void WindowController::setWindowFrameAutosaveName(const QString& name)
{
    m_autosaveName = name;
    if (m_window)
        m_window->setFrameAutosaveName(name);
}

void WindowController::setDocument(const Ref<Document>& document)
{
    m_document = document;
    synchronizeWindowTitleWithDocumentName();
}

void WindowController::synchronizeWindowTitleWithDocumentName()
{
    auto doc = document();
    if (!doc || !m_window)
        return;
    m_window->setTitle(windowTitleForDocumentDisplayName(doc->displayName()));
    m_window->setDocumentEdited(doc->isDocumentEdited());
}

ActionHandler WindowController::actionHandler(const QString& action)
{
    if (action == u"showWindow:")
        return bindAction(this, &WindowController::showWindow);
    if (auto h = Responder::actionHandler(action))
        return h;
    if (auto doc = document())
        return doc->actionHandler(action);
    return {};
}

} // namespace NS
