#pragma once
// The welcome window: the app's welcome page (the resource Welcome/Welcome.html, read as UTF-8 and loaded with
// its own address as base, so that its pictures and scripts resolve beside it) under a light title bar with
// only a close button. The page sees the controller as "WelcomeController" with exactly two methods: open a
// web address in the user's browser, and the language the app runs in. Whenever the window or the app
// becomes or stops being key or active, the page's hover states are reset.
//
// The application delegate makes a new controller for every showing and drops it from the close handler.

#include "FWCWebPage.h"

#include "appkit/WindowController.h"

#include <functional>
#include <memory>

class FWCWelcomeScreenLightTitleBar;

class FWCWelcomeWindowController : public NS::WindowController, public FWCWebScriptObject {
    NS_OBJECT(FWCWelcomeWindowController, NS::WindowController)
public:
    FWCWelcomeWindowController();
    ~FWCWelcomeWindowController() override;

    // The script names of the app's methods: the two published ones; every other selector is excluded and
    // has the empty name.
    static QString webScriptNameForSelector(const QString& selector);
    static bool isSelectorExcludedFromWebScript(const QString& selector);

    // Opens a web address (http, https or mailto) in the user's browser; anything else is refused.
    void openWebURLInDefaultBrowser(const QString& address);
    // The first of the app's preferred localizations in lower case; "en" when it has none.
    QString currentUsedLocalization() const;

    using CloseBlock = std::function<void(const NS::Notification&)>;
    CloseBlock windowWillCloseBlock() const { return m_closeBlock; }
    void setWindowWillCloseBlock(CloseBlock block) { m_closeBlock = std::move(block); }

    std::shared_ptr<FWCWebPage> webPage() const { return m_page; }
    NS::Ref<FWCWelcomeScreenLightTitleBar> titleBar() const { return m_titleBar; }

    // FWCWebScriptObject
    QStringList scriptMethodNames() const override;
    bool callScriptMethod(const QString& name, const QVariantList& arguments, QVariant* result) override;

    void loadWindow() override;
    void windowDidLoad() override;
    void windowDidBecomeKey(const NS::Notification& notification) override;
    void windowDidResignKey(const NS::Notification& notification) override;
    void windowWillClose(const NS::Notification& notification) override;

private:
    void initCustomWindowTitleBar();
    void resetHoverStatesInWebView();

    std::shared_ptr<FWCWebPage> m_page;
    NS::Ref<FWCWelcomeScreenLightTitleBar> m_titleBar;
    CloseBlock m_closeBlock;
};
