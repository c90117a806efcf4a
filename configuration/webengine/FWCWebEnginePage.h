#pragma once
// The page engine of the app: Qt WebEngine (Chromium) in a view laid over the page's place in our window.
//
// What the page may do is kept narrow, because a page shows text from outside (network names, the map
// service's library):
// - It never navigates away: the app's own load is the only navigation of the main frame; a link the user
//   clicks goes to the link handler (which opens it outside, in the desktop's browser), anything else is
//   refused.
// - Nothing loads into it but the page's own folder (for a page loaded from a file), data the page carries
//   and the origins the app allows (the map service); every other request is blocked.
// - The app's object is reached from the page's script through a web channel, under the name the app gives
//   it, with exactly the methods the object publishes. A call answers through the page's callback.
// - No storage is kept: the profile is off the record, and it goes with the last page.
// - A renderer that ends abnormally (a crash, a kill) does not leave the page blank: the page is loaded again.

#include "FWCWebPage.h"

#include <QList>
#include <QPointer>

class QWebEngineView;

namespace NS {
class HostedWidgetView;
}

namespace detail {
class FWCWebEngineState;
}

class FWCWebEnginePage : public FWCWebPage {
public:
    FWCWebEnginePage();
    ~FWCWebEnginePage() override;

    NS::Ref<NS::View> view() override;
    void loadHTMLString(const QString& html, const QUrl& baseURL) override;
    void setScriptObject(const QString& name, std::weak_ptr<FWCWebScriptObject> object) override;
    void evaluateScript(const QString& script) override;
    void setDrawsBackground(bool on) override;
    void setScrollingEnabled(bool on) override;
    void setContextMenuEnabled(bool on) override;
    void setDragSourceEnabled(bool on) override;
    void setLinkActivationHandler(std::function<void(const QUrl& url)> handler) override;
    void setRequestHeader(const QByteArray& name, const QByteArray& value) override;
    void allowLoadsFrom(const QUrl& origin, bool siblingHosts) override;

    // For tests: the engine's view, and whether the page's last load has finished (and how); how many of
    // its renderers ended abnormally (each time the page was loaded again).
    QWebEngineView* engineView() const;
    bool loadFinished(bool* ok = nullptr) const;
    int renderersLost() const;
    // Runs script in the page and hands its result back (asynchronously, on the main thread).
    void evaluateScript(const QString& script, std::function<void(const QVariant& result)> completion);

private:
    std::unique_ptr<detail::FWCWebEngineState> d;
};

// Makes Qt WebEngine the program's page engine (FWCMakeWebPage answers its pages from now on).
void FWCUseWebEngine();
