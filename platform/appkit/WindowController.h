#pragma once
// Window controllers. A window controller owns its window, follows it in the responder chain, and loads it
// on first use (loadWindow: override it, or let the nib loader installed by the interface layer build it).
// A controller of a document titles its window after the document and passes the actions it does not
// handle on to the document.

#include "appkit/Responder.h"
#include "appkit/Window.h"

#include <functional>

namespace NS {

class Document;
class View;

class WindowController : public Responder, public WindowDelegate {
    NS_OBJECT(WindowController, Responder)
public:
    WindowController();
    explicit WindowController(const Ref<Window>& window);
    explicit WindowController(const QString& windowNibName, const ObjectRef& owner = nullptr);
    ~WindowController() override;

    QString windowNibName() const { return m_nibName; }
    ObjectRef owner() const { return m_owner.lock(); }
    // Loads the window when needed (loadWindow, then windowDidLoad).
    Ref<Window> window();
    void setWindow(const Ref<Window>& window);
    bool isWindowLoaded() const { return bool(m_window); }
    virtual void loadWindow();
    virtual void windowWillLoad() {}
    virtual void windowDidLoad() {}
    void showWindow(const ObjectRef& sender);
    void close();
    bool shouldCascadeWindows() const { return m_cascade; }
    void setShouldCascadeWindows(bool on) { m_cascade = on; }
    QString windowFrameAutosaveName() const { return m_autosaveName; }
    void setWindowFrameAutosaveName(const QString& name);

    // Builds the window of a nib name; installed by the interface-file loader.
    using NibWindowLoader = std::function<Ref<Window>(WindowController& controller, const QString& nibName)>;
    static void setNibWindowLoader(NibWindowLoader loader);

    // The document (not retained; set by Document::addWindowController).
    Ref<Document> document() const { return m_document.lock(); }
    virtual void setDocument(const Ref<Document>& document);
    virtual QString windowTitleForDocumentDisplayName(const QString& displayName) { return displayName; }
    void synchronizeWindowTitleWithDocumentName();
    bool shouldCloseDocument() const { return m_shouldCloseDocument; }
    void setShouldCloseDocument(bool on) { m_shouldCloseDocument = on; }

    ActionHandler actionHandler(const QString& action) override;

private:
    // A document's window that nothing placed opens down and right of the front-most other document window.
    void cascadeFromPreviousDocumentWindow();
    Weak<Document> m_document;
    bool m_shouldCloseDocument = false;
    Ref<Window> m_window;
    QString m_nibName;
    Weak<Object> m_owner;
    bool m_cascade = true;
    QString m_autosaveName;
};

} // namespace NS
