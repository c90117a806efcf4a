#pragma once
// A web page shown in a window, as the welcome window needs one: an HTML string loaded with a base URL, no
// background, no scrolling, no context menu, nothing dragged out of it, one object of the app published to
// the page's script under a name, and script evaluated in the page.
//
// The page engine sits behind this interface: the app (and the screenshot tool) put Qt WebEngine's in place
// at start (FWCUseWebEngine, webengine/FWCWebEnginePage.h); a program without an engine gets an
// FWCRecordingWebPage, which tests use to look at what the app asks of a page.

#include "FWCWebScriptObject.h"

#include "appkit/View.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>

class FWCWebPage {
public:
    virtual ~FWCWebPage() = default;
    // The view that shows the page.
    virtual NS::Ref<NS::View> view() = 0;
    virtual void loadHTMLString(const QString& html, const QUrl& baseURL) = 0;
    // Publishes the object to the page's script under the name (before the page loads).
    virtual void setScriptObject(const QString& name, std::weak_ptr<FWCWebScriptObject> object) = 0;
    virtual void evaluateScript(const QString& script) = 0;
    virtual void setDrawsBackground(bool on) = 0;
    virtual void setScrollingEnabled(bool on) = 0;
    // The page's own menu on a right click, and drags that start in the page.
    virtual void setContextMenuEnabled(bool on) = 0;
    virtual void setDragSourceEnabled(bool on) = 0;
    // A link the user clicks in the page is not followed there: the handler gets its address (and opens it
    // outside). Without a handler links are followed in the page.
    virtual void setLinkActivationHandler(std::function<void(const QUrl& url)> handler) { (void)handler; }
    // A header sent with every request the page makes (an empty value removes it).
    virtual void setRequestHeader(const QByteArray& name, const QByteArray& value) { (void)name, (void)value; }
    // Lets the page load from an origin besides its own resources (scheme, host and port of the address); with
    // `siblingHosts` also from the other hosts of the host's parent domain over the same scheme (a service
    // whose tiles come from a.tiles.example.org when its address is api.tiles.example.org).
    virtual void allowLoadsFrom(const QUrl& origin, bool siblingHosts = false) { (void)origin, (void)siblingHosts; }
};

// Opens an address a page hands out (a clicked link, a call of its script) in the desktop's browser, only
// when it is a web or mail address; anything else is refused with a log line naming the page. A page's
// content comes from outside (a map service, a page's script): a file or another program's scheme would run
// something of the system's choosing. Answers whether it was opened.
bool FWCOpenWebAddress(const QUrl& url, const char* page);

// The page engine of the program (a recording page where it has none); tests may replace it.
using FWCWebPageFactory = std::function<std::shared_ptr<FWCWebPage>()>;
std::shared_ptr<FWCWebPage> FWCMakeWebPage();
void FWCSetWebPageFactory(FWCWebPageFactory factory); // empty: none, recording pages
