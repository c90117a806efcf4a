#pragma once
// A page without an engine: it keeps what it is asked to do, and calls the published object as the page's
// script would. Tests drive the script bridge through it; a build without a page engine shows its empty view.

#include "FWCWebPage.h"

#include <QMap>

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
    void setLinkActivationHandler(std::function<void(const QUrl& url)> handler) override { linkHandler = std::move(handler); }
    void setRequestHeader(const QByteArray& name, const QByteArray& value) override
    {
        if (value.isEmpty())
            requestHeaders.remove(name);
        else
            requestHeaders.insert(name, value);
    }

    void allowLoadsFrom(const QUrl& origin, bool siblingHosts) override { allowedOrigins << origin, allowsSiblingHosts = siblingHosts; }

    // A click on a link in the page: true when the page follows it itself (no handler took it).
    bool clickLink(const QUrl& url)
    {
        if (!linkHandler)
            return true;
        linkHandler(url);
        return false;
    }

    // A call from the page's script: through the name the page knows the object by; false when the page
    // has no such object or the object refuses the call.
    bool callFromPage(const QString& objectName, const QString& method, const QVariantList& arguments, QVariant* result);

    QString loadedHTML;
    QUrl loadedBaseURL;
    int loads = 0;
    QString scriptObjectName;
    std::weak_ptr<FWCWebScriptObject> scriptObject;
    QStringList evaluatedScripts;
    std::function<void(const QUrl& url)> linkHandler;
    QMap<QByteArray, QByteArray> requestHeaders;
    QList<QUrl> allowedOrigins;
    bool allowsSiblingHosts = false;
    bool drawsBackground = true, scrollingEnabled = true, contextMenuEnabled = true, dragSourceEnabled = true;

private:
    NS::Ref<NS::View> m_view;
};
