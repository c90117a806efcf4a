#pragma once
// The connections window's own title bar, 20 points high: a close button at the left, the document title
// header in the middle and at the right the pin button of the live window (float above other windows) or
// the snapshot indicator of a snapshot window. Beside the close button, a menu button opens the main menu:
// the window has no title bar of the desktop's, so no menu bar, and its commands are reached there and by keys.

#include "FWMWindowTitlebar.h"

#include "appkit/View.h"

#include <QUrl>

class FWMDocumentTitleHeader;
namespace NS {
class Button;
}

class FWMTitlebarView : public NS::View, public FWMWindowTitlebar {
    NS_OBJECT(FWMTitlebarView, NS::View)
public:
    FWMTitlebarView();
    explicit FWMTitlebarView(const NS::Rect& frame);
    static double height() { return 20; }

    void setTitle(const QString& title) override;
    QString title() const;
    void setShortTitle(const QString& title) override;
    void setDocumentURL(const QUrl& url);
    // The window's form: a URL's text, empty for none.
    void setDocumentURL(const QString& url) override { setDocumentURL(url.isEmpty() ? QUrl() : QUrl(url)); }
    bool drawsAsKeyWindow() const { return m_drawsAsKeyWindow; }
    void setDrawsAsKeyWindow(bool key) override;
    bool isFloatingWindow() const { return m_isFloatingWindow; }
    void setFloatingButtonActive(bool active) override;
    // Live window: the pin button shows; snapshot window: the snapshot indicator and the document icon.
    void setFloatingButtonVisible(bool visible) override;

    const NS::Ref<NS::Button>& closeButton() const { return m_closeButton; }
    const NS::Ref<NS::Button>& menuButton() const { return m_menuButton; }
    const NS::Ref<NS::Button>& floatingWindowButton() const { return m_floatingButton; }
    const NS::Ref<NS::Button>& snapshotIndicator() const { return m_snapshotIndicator; }
    const NS::Ref<FWMDocumentTitleHeader>& titleHeader() const { return m_titleHeader; }

    bool acceptsFirstMouse(const NS::Ref<NS::Event>&) override { return true; }
    void viewDidMoveToWindow() override;
    NS::ActionHandler actionHandler(const QString& action) override;
    // Called when the snapshot indicator is clicked, with the indicator (the window controller's popover).
    std::function<void(const NS::Ref<NS::View>& indicator)> onShowSnapshotInformation;

private:
    void updateButtonImages();
    void floatingButtonAction();
    void showMainMenu();

    NS::Ref<NS::Button> m_closeButton, m_menuButton, m_floatingButton, m_snapshotIndicator;
    NS::Ref<FWMDocumentTitleHeader> m_titleHeader;
    bool m_drawsAsKeyWindow = false;
    bool m_isFloatingWindow = false;
    bool m_floatingButtonVisible = true;
};
