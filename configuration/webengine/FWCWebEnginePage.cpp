#include "FWCWebEnginePage.h"

#include "appkit/HostedWidgetView.h"
#include "foundation/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <algorithm>
#include <unistd.h>

namespace detail {

// The app's object on the web channel. It publishes one method, call; the page's side (the script made in
// webChannelScript) turns the object's method names into functions that go through it, so the page reaches
// exactly the methods the object publishes and nothing else of it.
class FWCWebChannelObject final : public QObject {
    Q_OBJECT
public:
    explicit FWCWebChannelObject(std::weak_ptr<FWCWebScriptObject> object) : m_object(std::move(object)) {}

    Q_INVOKABLE QVariantMap call(const QString& method, const QVariantList& arguments)
    {
        QVariant result;
        const auto object = m_object.lock();
        const bool answered =
            object && object->scriptMethodNames().contains(method) && object->callScriptMethod(method, arguments, &result);
        return {{QStringLiteral("answered"), answered}, {QStringLiteral("result"), result}};
    }

private:
    std::weak_ptr<FWCWebScriptObject> m_object;
};

// An origin the page may load from: scheme, port and host, or with `suffix` every host that ends in
// ".<host>".
struct FWCWebOrigin {
    QString scheme;
    QString host;
    int port = 0;
    bool suffix = false;

    static int portOf(const QUrl& url) { return url.port(url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80); }
    bool matches(const QUrl& url) const
    {
        if (url.scheme().toLower() != scheme || portOf(url) != port)
            return false;
        const QString h = url.host().toLower();
        return suffix ? h.endsWith(u'.' + host) : h == host;
    }
    bool operator==(const FWCWebOrigin&) const = default;
};

class FWCWebEngineState final : public QWebEngineUrlRequestInterceptor {
public:
    // Whether the page may load the address: data it carries, the app's compiled resources, files of its own
    // folder, and the origins the app allowed.
    bool allows(const QUrl& url) const
    {
        const QString scheme = url.scheme().toLower();
        if (scheme == u"data" || scheme == u"blob" || scheme == u"qrc" || scheme == u"about")
            return true;
        if (scheme == u"file") {
            if (m_folder.isEmpty())
                return false;
            const QString path = QDir::cleanPath(url.toLocalFile());
            return path.startsWith(m_folder + u'/');
        }
        if (scheme == u"http" || scheme == u"https")
            return std::any_of(m_origins.cbegin(), m_origins.cend(), [&](const FWCWebOrigin& o) { return o.matches(url); });
        return false;
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        if (!allows(url)) {
            info.block(true);
            // The engine asks every page for its icon; that refusal is no news.
            if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeFavicon)
                return;
            NS::Log("configuration: a web page's request for %@ was blocked", url.toString(QUrl::RemoveQuery));
            return;
        }
        const QString scheme = url.scheme().toLower();
        if (scheme == u"http" || scheme == u"https")
            for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
                info.setHttpHeader(it.key(), it.value());
    }

    void setBase(const QUrl& base)
    {
        m_folder.clear();
        if (base.isLocalFile())
            m_folder = QDir::cleanPath(QFileInfo(base.toLocalFile()).absolutePath());
    }

    QString m_folder;
    QList<FWCWebOrigin> m_origins;
    QMap<QByteArray, QByteArray> m_headers;

    QPointer<QWebEngineView> view;
    QPointer<QWebEnginePage> page;
    NS::Ref<NS::HostedWidgetView> hostView;
    std::unique_ptr<FWCWebChannelObject> channelObject;
    std::unique_ptr<QWebChannel> channel;
    std::function<void(const QUrl&)> linkHandler;
    bool ownLoadPending = false;
    bool loaded = false, loadOk = false;
    bool scrolling = true, dragSource = true;
    QString scriptObjectName;
    // The app's last load, loaded again when the page's renderer ends abnormally.
    QString html;
    QUrl baseURL;
    int renderersLost = 0;
};

// The page's navigation policy: the app's own load, and nothing else in the main frame.
class FWCWebEngineNavigation final : public QWebEnginePage {
public:
    FWCWebEngineNavigation(QWebEngineProfile* profile, FWCWebEngineState* state, QObject* parent)
        : QWebEnginePage(profile, parent), m_state(state)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (type == NavigationTypeLinkClicked) {
            // A link is never followed in the page: the handler opens it outside, or nothing happens.
            if (m_state->linkHandler)
                m_state->linkHandler(url);
            return false;
        }
        if (isMainFrame) {
            if (!m_state->ownLoadPending)
                return false;
            m_state->ownLoadPending = false;
            return true;
        }
        return m_state->allows(url);
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override
    {
        if (level == ErrorMessageLevel)
            NS::Log("configuration: web page script error: %@ (line %d of %@)", message, line, source);
    }

private:
    FWCWebEngineState* m_state;
};

namespace {

// Chromium's sandbox keeps the pages' renderer away from the user's files. It cannot start for root, so a
// program running as root (the demo) runs its pages without it and says so; everyone else keeps it.
void prepareWebEngine()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        NS::Log("configuration: running as root, so the web pages run without the web engine's sandbox");
    }
}

// One profile for the app's pages, off the record: nothing the pages do is stored. It lives while a page
// does: when the last page goes (its window closed), the profile goes too, so that the engine keeps nothing
// of the pages (their renderer ends with the last page that used it).
QPointer<QWebEngineProfile>& profileSlot()
{
    static QPointer<QWebEngineProfile> profile;
    return profile;
}
int& livePages()
{
    static int pages = 0;
    return pages;
}
QWebEngineProfile* webPageProfile()
{
    QPointer<QWebEngineProfile>& profile = profileSlot();
    if (!profile)
        profile = new QWebEngineProfile(QCoreApplication::instance());
    return profile;
}
void pageEnded()
{
    if (--livePages() == 0 && profileSlot())
        profileSlot()->deleteLater();
}

QString webChannelScript(const QString& objectName, const QStringList& methods)
{
    static const QString channelLibrary = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    const QString name = QString::fromUtf8(QJsonDocument(QJsonArray{objectName}).toJson(QJsonDocument::Compact));
    const QString names = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(methods)).toJson(QJsonDocument::Compact));
    // The object the page sees: a function per published method, taking the method's arguments and, last,
    // an optional callback for the answer. Calls made before the channel is up wait for it.
    return channelLibrary + QStringLiteral(R"JS(
;(function () {
  var name = %1[0], methods = %2, pending = [], bridge = null;
  function send(method, args, callback) {
    bridge.call(method, args, function (answer) {
      if (typeof callback === "function" && answer && answer.answered) callback(answer.result);
    });
  }
  var object = {};
  methods.forEach(function (method) {
    object[method] = function () {
      var args = Array.prototype.slice.call(arguments), callback = null;
      if (args.length && typeof args[args.length - 1] === "function") callback = args.pop();
      if (bridge) send(method, args, callback); else pending.push([method, args, callback]);
    };
  });
  Object.defineProperty(window, name, { value: Object.freeze(object), writable: false, configurable: false });
  var tries = 0;
  (function connect() {
    if (!window.qt || !window.qt.webChannelTransport) {
      if (++tries < 50) setTimeout(connect, 10);
      return;
    }
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      bridge = channel.objects.FWCScriptBridge;
      pending.splice(0).forEach(function (c) { send(c[0], c[1], c[2]); });
    });
  })();
})();
)JS")
        .arg(name, names);
}

QString webRestrictionsScript(bool scrolling, bool dragSource)
{
    QString script;
    if (!dragSource)
        script += QStringLiteral("window.addEventListener('dragstart', function (e) { e.preventDefault(); }, true);\n");
    if (!scrolling)
        script += QStringLiteral("document.addEventListener('DOMContentLoaded', function () {"
                                 " var s = document.createElement('style');"
                                 " s.textContent = 'html, body { overflow: hidden !important; }';"
                                 " document.head.appendChild(s); });\n");
    return script;
}

void setWebPageScript(QWebEnginePage* page, const QString& name, const QString& source)
{
    auto& scripts = page->scripts();
    for (const auto& old : scripts.find(name))
        scripts.remove(old);
    if (source.isEmpty())
        return;
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
}

} // namespace
} // namespace detail

using detail::FWCWebEngineState;

FWCWebEnginePage::FWCWebEnginePage() : d(std::make_unique<FWCWebEngineState>())
{
    detail::prepareWebEngine();
    ++detail::livePages();
    auto* view = new QWebEngineView;
    auto* page = new detail::FWCWebEngineNavigation(detail::webPageProfile(), d.get(), view);
    page->setUrlRequestInterceptor(d.get());
    view->setPage(page);
    // The pages show; they are not a browser: no scroll bars, no plugins, no storage of their own.
    auto* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, true);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    d->view = view;
    d->page = page;
    QObject::connect(page, &QWebEnginePage::loadStarted, view, [state = d.get()] { state->loaded = false; });
    QObject::connect(page, &QWebEnginePage::loadFinished, view, [state = d.get()](bool ok) {
        state->loaded = true;
        state->loadOk = ok;
    });
    // A renderer that crashed or was killed leaves the page blank: as browsers do, the page is loaded again
    // (in a new renderer), and the log says so.
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, view,
                     [state = d.get()](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                         if (status == QWebEnginePage::NormalTerminationStatus || !state->page)
                             return;
                         ++state->renderersLost;
                         NS::Log("configuration: the renderer of a web page ended (status %d, code %d); the page "
                                 "is loaded again",
                                 int(status), code);
                         if (state->html.isNull())
                             return;
                         state->ownLoadPending = true;
                         state->loaded = false;
                         state->page->setHtml(state->html, state->baseURL);
                     });
    d->hostView = NS::make<NS::HostedWidgetView>(NS::Rect{{0, 0}, {100, 100}});
    d->hostView->setWidget(view);
}

FWCWebEnginePage::~FWCWebEnginePage()
{
    // The view (and with it the page, which calls back into the state) goes first, then, with the last page,
    // the profile.
    if (d->hostView)
        d->hostView->setWidget(nullptr);
    detail::pageEnded();
}

NS::Ref<NS::View> FWCWebEnginePage::view() { return d->hostView; }

QWebEngineView* FWCWebEnginePage::engineView() const { return d->view; }

int FWCWebEnginePage::renderersLost() const { return d->renderersLost; }

bool FWCWebEnginePage::loadFinished(bool* ok) const
{
    if (ok)
        *ok = d->loadOk;
    return d->loaded;
}

void FWCWebEnginePage::loadHTMLString(const QString& html, const QUrl& baseURL)
{
    if (!d->page)
        return;
    d->setBase(baseURL);
    d->html = html;
    d->baseURL = baseURL;
    d->ownLoadPending = true;
    d->loaded = false;
    d->page->setHtml(html, baseURL);
}

void FWCWebEnginePage::setScriptObject(const QString& name, std::weak_ptr<FWCWebScriptObject> object)
{
    if (!d->page)
        return;
    const auto strong = object.lock();
    d->scriptObjectName = name;
    d->channelObject = std::make_unique<detail::FWCWebChannelObject>(object);
    if (!d->channel) {
        d->channel = std::make_unique<QWebChannel>();
        d->page->setWebChannel(d->channel.get());
    }
    d->channel->registerObject(QStringLiteral("FWCScriptBridge"), d->channelObject.get());
    detail::setWebPageScript(d->page, QStringLiteral("FWCScriptObject"),
                      strong ? detail::webChannelScript(name, strong->scriptMethodNames()) : QString());
}

void FWCWebEnginePage::evaluateScript(const QString& script)
{
    if (d->page)
        d->page->runJavaScript(script);
}

void FWCWebEnginePage::evaluateScript(const QString& script, std::function<void(const QVariant& result)> completion)
{
    if (!d->page)
        return;
    d->page->runJavaScript(script, [completion = std::move(completion)](const QVariant& result) { completion(result); });
}

void FWCWebEnginePage::setDrawsBackground(bool on)
{
    if (d->page)
        d->page->setBackgroundColor(on ? Qt::white : Qt::transparent);
}

void FWCWebEnginePage::setScrollingEnabled(bool on)
{
    d->scrolling = on;
    if (!d->page)
        return;
    d->page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, on);
    detail::setWebPageScript(d->page, QStringLiteral("FWCRestrictions"), detail::webRestrictionsScript(d->scrolling, d->dragSource));
}

void FWCWebEnginePage::setContextMenuEnabled(bool on)
{
    if (d->view)
        d->view->setContextMenuPolicy(on ? Qt::DefaultContextMenu : Qt::NoContextMenu);
}

void FWCWebEnginePage::setDragSourceEnabled(bool on)
{
    d->dragSource = on;
    if (d->page)
        detail::setWebPageScript(d->page, QStringLiteral("FWCRestrictions"),
                          detail::webRestrictionsScript(d->scrolling, d->dragSource));
}

void FWCWebEnginePage::setLinkActivationHandler(std::function<void(const QUrl& url)> handler)
{
    d->linkHandler = std::move(handler);
}

void FWCWebEnginePage::setRequestHeader(const QByteArray& name, const QByteArray& value)
{
    if (value.isEmpty())
        d->m_headers.remove(name);
    else
        d->m_headers.insert(name, value);
}

void FWCWebEnginePage::allowLoadsFrom(const QUrl& origin, bool siblingHosts)
{
    const QString scheme = origin.scheme().toLower();
    if (!origin.isValid() || origin.host().isEmpty() || !(scheme == u"http" || scheme == u"https"))
        return;
    const QString host = origin.host().toLower();
    const int port = detail::FWCWebOrigin::portOf(origin);
    QList<detail::FWCWebOrigin> allowed{{scheme, host, port, false}};
    // Siblings share the parent domain; an address or a two-label name has none that is the service's own.
    const QStringList labels = host.split(u'.');
    if (siblingHosts && QHostAddress(host).isNull() && labels.size() >= 3)
        allowed.append({scheme, labels.mid(1).join(u'.'), port, true});
    for (const auto& o : allowed)
        if (!d->m_origins.contains(o))
            d->m_origins.append(o);
}

void FWCUseWebEngine()
{
    FWCSetWebPageFactory([] { return std::make_shared<FWCWebEnginePage>(); });
}

#include "FWCWebEnginePage.moc"
