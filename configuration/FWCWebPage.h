#pragma once
// A web page shown in a window, as the welcome window needs one: an HTML string loaded with a base URL, no
// background, no scrolling, no context menu, nothing dragged out of it, one object of the app published to
// the page's script under a name, and script evaluated in the page.
//
// The page engine sits behind this interface. FWCMakeWebPage answers the engine of the build; where the
// build has none, a page that records what it is asked to do (tests drive the published object through it
// as the page's script would, and the app shows an empty view in the page's place).

#include "appkit/View.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <memory>

// The app's side of a page's script bridge: the methods the page may call, and the call.
class FWCWebScriptObject {
public:
    virtual ~FWCWebScriptObject() = default;
    // The names under which the page sees the callable methods; nothing else is callable.
    virtual QStringList scriptMethodNames() const = 0;
    // Calls the method; false (and no effect) for a name the object does not publish or arguments it refuses.
    virtual bool callScriptMethod(const QString& name, const QVariantList& arguments, QVariant* result) = 0;
};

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
};

// A page that keeps what it was asked and calls the published object as the page's script would.
class FWCRecordingWebPage : public FWCWebPage {
public:
    NS::Ref<NS::View> view() override;
    void loadHTMLString(const QString& html, const QUrl& baseURL) override { loadedHTML = html, loadedBaseURL = baseURL; ++loads; }
    void setScriptObject(const QString& name, std::weak_ptr<FWCWebScriptObject> object) override
    {
        scriptObjectName = name, scriptObject = std::move(object);
    }
    void evaluateScript(const QString& script) override { evaluatedScripts << script; }
    void setDrawsBackground(bool on) override { drawsBackground = on; }
    void setScrollingEnabled(bool on) override { scrollingEnabled = on; }
    void setContextMenuEnabled(bool on) override { contextMenuEnabled = on; }
    void setDragSourceEnabled(bool on) override { dragSourceEnabled = on; }

    // A call from the page's script: through the name the page knows the object by; false when the page
    // has no such object or the object refuses the call.
    bool callFromPage(const QString& objectName, const QString& method, const QVariantList& arguments, QVariant* result);

    QString loadedHTML;
    QUrl loadedBaseURL;
    int loads = 0;
    QString scriptObjectName;
    std::weak_ptr<FWCWebScriptObject> scriptObject;
    QStringList evaluatedScripts;
    bool drawsBackground = true, scrollingEnabled = true, contextMenuEnabled = true, dragSourceEnabled = true;

private:
    NS::Ref<NS::View> m_view;
};

// The page engine of the build (or a recording page where the build has none); tests may replace it.
using FWCWebPageFactory = std::function<std::shared_ptr<FWCWebPage>()>;
std::shared_ptr<FWCWebPage> FWCMakeWebPage();
void FWCSetWebPageFactory(FWCWebPageFactory factory); // empty: the build's
