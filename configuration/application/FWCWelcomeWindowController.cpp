#include "FWCWelcomeWindowController.h"

#include "FWCWelcomeScreenLightTitleBar.h"

#include "QVBlockExtensions.h"

#include "appkit/AnimationContext.h"
#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

#include <QFile>

NS_DEFINE_CLASS(FWCWelcomeWindowController, 0)

namespace {

const QString kOpenSelector = QStringLiteral("openWebURLInDefaultBrowser:");
const QString kLocalizationSelector = QStringLiteral("currentUsedLocalization");
const QString kOpenScriptName = QStringLiteral("openWebURLInDefaultBrowser");
const QString kLocalizationScriptName = QStringLiteral("currentUsedLocalization");

} // namespace

FWCWelcomeWindowController::FWCWelcomeWindowController() : NS::WindowController(QStringLiteral("WelcomeWindow"))
{
    auto& center = NS::NotificationCenter::defaultCenter();
    for (const QString& name : {NS::ApplicationDidBecomeActiveNotification, NS::ApplicationDidResignActiveNotification})
        center.addObserver(this, name, nullptr, [this](const NS::Notification&) { resetHoverStatesInWebView(); });
}

FWCWelcomeWindowController::~FWCWelcomeWindowController()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

QString FWCWelcomeWindowController::webScriptNameForSelector(const QString& selector)
{
    if (selector == kOpenSelector)
        return kOpenScriptName;
    if (selector == kLocalizationSelector)
        return kLocalizationScriptName;
    return QString();
}

bool FWCWelcomeWindowController::isSelectorExcludedFromWebScript(const QString& selector)
{
    return webScriptNameForSelector(selector).isEmpty();
}

QStringList FWCWelcomeWindowController::scriptMethodNames() const { return {kOpenScriptName, kLocalizationScriptName}; }

bool FWCWelcomeWindowController::callScriptMethod(const QString& name, const QVariantList& arguments, QVariant* result)
{
    if (name == kOpenScriptName) {
        // The page's only argument is the address, as a string; anything else is not a call we answer.
        if (arguments.size() != 1 || arguments.first().typeId() != QMetaType::QString)
            return false;
        openWebURLInDefaultBrowser(arguments.first().toString());
        if (result)
            *result = QVariant();
        return true;
    }
    if (name == kLocalizationScriptName) {
        if (!arguments.isEmpty())
            return false;
        if (result)
            *result = currentUsedLocalization();
        return true;
    }
    return false;
}

void FWCWelcomeWindowController::openWebURLInDefaultBrowser(const QString& address)
{
    FWCOpenWebAddress(QUrl(address, QUrl::StrictMode), "welcome page");
}

QString FWCWelcomeWindowController::currentUsedLocalization() const
{
    const auto bundle = NS::Bundle::mainBundle();
    const QStringList localizations = bundle ? bundle->preferredLocalizations() : QStringList();
    return localizations.isEmpty() ? QStringLiteral("en") : localizations.first().toLower();
}

void FWCWelcomeWindowController::loadWindow()
{
    // The window of the interface "WelcomeWindow": a fixed size, closable, titled like the app's welcome.
    auto window = NS::make<NS::Window>(NS::Rect{{0, 0}, {720, 480}},
                                       NS::WindowStyleMaskTitled | NS::WindowStyleMaskClosable |
                                           NS::WindowStyleMaskMiniaturizable);
    window->setReleasedWhenClosed(false);
    window->setTitle(QStringLiteral("Welcome to Ferrowall"));
    m_page = FWCMakeWebPage();
    auto pageView = m_page->view();
    pageView->setFrame(window->contentView()->bounds());
    pageView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    window->contentView()->addSubview(pageView);
    setWindow(window);
    window->setDelegate(std::dynamic_pointer_cast<NS::WindowDelegate>(self()));
}

void FWCWelcomeWindowController::windowDidLoad()
{
    NS::WindowController::windowDidLoad();
    auto w = window();
    w->setBackgroundColor(NS::Color::whiteColor());
    initCustomWindowTitleBar();

    m_page->setDrawsBackground(false);
    m_page->setScriptObject(QStringLiteral("WelcomeController"),
                            std::dynamic_pointer_cast<FWCWebScriptObject>(self()));
    m_page->setScrollingEnabled(false);
    m_page->setContextMenuEnabled(false);
    m_page->setDragSourceEnabled(false);

    const auto bundle = NS::Bundle::mainBundle();
    const QString path = bundle ? bundle->pathForResource(QStringLiteral("Welcome"), QStringLiteral("html"),
                                                          QStringLiteral("Welcome"))
                                : QString();
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
        m_page->loadHTMLString(QString::fromUtf8(file.readAll()), QUrl::fromLocalFile(path));
    else
        NS::Log("configuration: the welcome page is missing from the application bundle");

    // The page fades in once the window is on screen.
    auto view = m_page->view();
    view->setHidden(true);
    const std::weak_ptr<NS::View> weakView = view;
    QVBlockExtensions::performOnMainQueueAfterDelay(this, 0, [weakView] {
        auto v = weakView.lock();
        if (!v)
            return;
        v->setAlphaValue(0);
        v->setHidden(false);
        QVBlockExtensions::runAnimations([v](NS::AnimationContext& context) {
            context.setDuration(1.0);
            NS::ViewAnimator(v).setAlphaValue(1);
        });
    });
}

void FWCWelcomeWindowController::initCustomWindowTitleBar()
{
    auto w = window();
    const NS::Rect frame = w->frame();
    const double contentHeight = w->contentView()->frame().size.height;
    m_titleBar = NS::make<FWCWelcomeScreenLightTitleBar>(
        NS::Rect{{0, contentHeight}, {frame.size.width, frame.size.height - contentHeight}});
    m_titleBar->setTitle(w->title());
    // Over the system's title bar, beneath its buttons.
    if (NS::View* frameView = w->frameView())
        frameView->addSubview(m_titleBar, NS::WindowOrderingMode::Below, nullptr);
    for (auto button : {NS::WindowButton::Miniaturize, NS::WindowButton::Zoom}) {
        if (auto b = w->standardWindowButton(button))
            b->setHidden(true);
    }
}

void FWCWelcomeWindowController::resetHoverStatesInWebView()
{
    if (m_page)
        m_page->evaluateScript(QStringLiteral("resetHoverStatusAfterBecomingKeyWindow()"));
}

void FWCWelcomeWindowController::windowDidBecomeKey(const NS::Notification&) { resetHoverStatesInWebView(); }
void FWCWelcomeWindowController::windowDidResignKey(const NS::Notification&) { resetHoverStatesInWebView(); }

void FWCWelcomeWindowController::windowWillClose(const NS::Notification& notification)
{
    if (m_closeBlock)
        m_closeBlock(notification);
}
