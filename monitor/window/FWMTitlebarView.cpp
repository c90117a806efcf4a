#include "FWMTitlebarView.h"

#include "FWMDocumentTitleHeader.h"
#include "FWMTitlebarLayout.h"
#include "FWMTrafficGraphWidgets.h"

#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/Window.h"
#include "foundation/NotificationCenter.h"

NS_DEFINE_CLASS(FWMTitlebarView, 0)

namespace {

NS::Rect rectOf(const QRectF& r) { return NS::makeRect(r.x(), r.y(), r.width(), r.height()); }

QString titlebarText(const QString& key) { return QVLocalizedStringFromTable(key, QStringLiteral("ConnectionsWindow")); }

// One click on a button of the title bar does its work, also while the window is not the key window. It shows
// only its picture; its title names it for assistive software.
NS::Ref<NS::Button> imageButton(const NS::Rect& frame, const QString& title)
{
    NS::Ref<NS::Button> button = NS::make<FWMPreventWindowOrderingButton>(frame);
    button->setButtonType(NS::ButtonType::MomentaryChange);
    button->setBordered(false);
    button->setImagePosition(NS::CellImagePosition::ImageOnly);
    button->setTitle(title);
    return button;
}

} // namespace

FWMTitlebarView::FWMTitlebarView() : FWMTitlebarView(NS::makeRect(0, 0, 400, 20)) {}

FWMTitlebarView::FWMTitlebarView(const NS::Rect& frame) : NS::View(frame)
{
    const auto f = FWMTitlebarLayout::frames(frame.width(), frame.height(), true);
    m_floatingButton = imageButton(rectOf(f.pinButton), titlebarText(QStringLiteral("Keep in Front")));
    m_floatingButton->setAutoresizingMask(NS::ViewMinXMargin);
    m_floatingButton->setAction(QStringLiteral("_floatingButtonAction:"));
    m_snapshotIndicator = imageButton(rectOf(f.snapshotIndicator), titlebarText(QStringLiteral("Snapshot Information")));
    m_snapshotIndicator->setAutoresizingMask(NS::ViewMinXMargin);
    m_snapshotIndicator->setImage(NS::Image::imageNamed(QStringLiteral("FWMSnapshotIndicator")));
    m_snapshotIndicator->setHidden(true);
    m_snapshotIndicator->setAction(QStringLiteral("showSnapshotInformationAsPopup:"));
    m_closeButton = imageButton(rectOf(f.closeButton), titlebarText(QStringLiteral("Close")));
    m_closeButton->setImage(NS::Image::imageNamed(QStringLiteral("HUDWindowCloseButton")));
    m_closeButton->setAlternateImage(NS::Image::imageNamed(QStringLiteral("HUDWindowCloseButtonPressed")));
    m_closeButton->setAction(QStringLiteral("_closeWindow:"));
    m_menuButton = imageButton(rectOf(f.menuButton), titlebarText(QStringLiteral("Menu")));
    m_menuButton->setImage(NS::Image::imageNamed(QStringLiteral("HUDWindowMenuButton")));
    m_menuButton->setAlternateImage(NS::Image::imageNamed(QStringLiteral("HUDWindowMenuButtonPressed")));
    m_menuButton->setAction(QStringLiteral("_showMainMenu:"));
    m_menuButton->setToolTip(titlebarText(QStringLiteral("Menu")));
    m_titleHeader = NS::make<FWMDocumentTitleHeader>(rectOf(f.titleHeader));
    m_titleHeader->setAutoresizingMask(NS::ViewWidthSizable);
    for (const auto& view : {m_floatingButton, m_snapshotIndicator, m_closeButton, m_menuButton})
        addSubview(view);
    addSubview(m_titleHeader);
    setDrawsAsKeyWindow(window() && window()->isKeyWindow());
    updateButtonImages();
}

void FWMTitlebarView::viewDidMoveToWindow()
{
    NS::View::viewDidMoveToWindow();
    // The title bar is the buttons' target (it exists as a shared object only once made).
    for (const auto& view : {m_floatingButton, m_snapshotIndicator, m_closeButton, m_menuButton})
        view->setTarget(self());
    setDrawsAsKeyWindow(window() && window()->isKeyWindow());
}

void FWMTitlebarView::setTitle(const QString& title) { m_titleHeader->setTitle(title); }
QString FWMTitlebarView::title() const { return m_titleHeader->title(); }
void FWMTitlebarView::setShortTitle(const QString& title) { m_titleHeader->setShortTitle(title); }
void FWMTitlebarView::setDocumentURL(const QUrl& url) { m_titleHeader->setDocumentURL(url); }

void FWMTitlebarView::setDrawsAsKeyWindow(bool key)
{
    if (key != m_drawsAsKeyWindow) {
        m_drawsAsKeyWindow = key;
        m_titleHeader->setTitleColor(key ? NS::Color::whiteColor() : NS::Color::colorWithDeviceWhite(0.7, 1));
        updateButtonImages();
        setNeedsDisplay(true);
    }
    m_snapshotIndicator->setImage(NS::Image::imageNamed(key ? QStringLiteral("FWMSnapshotIndicator")
                                                            : QStringLiteral("FWMSnapshotIndicatorDark")));
}

void FWMTitlebarView::setFloatingButtonActive(bool active)
{
    m_isFloatingWindow = active;
    updateButtonImages();
}

void FWMTitlebarView::setFloatingButtonVisible(bool visible)
{
    m_floatingButtonVisible = visible;
    const auto f = FWMTitlebarLayout::frames(frame().width(), frame().height(), visible);
    m_titleHeader->setFrame(rectOf(f.titleHeader));
    m_titleHeader->setDocumentIcon(visible ? nullptr : NS::Image::imageNamed(QStringLiteral("DocumentIcon")));
    m_floatingButton->setHidden(!visible);
    m_snapshotIndicator->setHidden(visible);
}

void FWMTitlebarView::updateButtonImages()
{
    const auto images = FWMTitlebarLayout::pinButtonImages(m_drawsAsKeyWindow, m_isFloatingWindow);
    m_floatingButton->setImage(NS::Image::imageNamed(images.normal));
    m_floatingButton->setAlternateImage(NS::Image::imageNamed(images.pressed));
}

void FWMTitlebarView::floatingButtonAction()
{
    m_isFloatingWindow = !m_isFloatingWindow;
    NS::NotificationCenter::defaultCenter().post(
        FWMTitlebarViewTopWindowNotification, this, {{FWMTitlebarViewTopWindowNotificationKeyFloating, m_isFloatingWindow}});
    updateButtonImages();
}

void FWMTitlebarView::showMainMenu()
{
    const auto app = NS::Application::sharedApplicationIfExists();
    const NS::Ref<NS::Menu> menu = app ? app->mainMenu() : nullptr;
    if (!menu)
        return;
    // Under the button, its items validated and sent along this window's responder chain.
    const NS::Rect b = m_menuButton->frame();
    menu->popUpMenuPositioningItem(nullptr, NS::makePoint(b.origin.x, isFlipped() ? NS::NSMaxY(b) : NS::NSMinY(b)), this);
}

NS::ActionHandler FWMTitlebarView::actionHandler(const QString& action)
{
    if (action == u"_showMainMenu:")
        return NS::bindAction(this, &FWMTitlebarView::showMainMenu);
    if (action == u"_floatingButtonAction:")
        return NS::bindAction(this, &FWMTitlebarView::floatingButtonAction);
    if (action == u"_closeWindow:")
        return [this](const NS::ObjectRef& sender) {
            if (NS::Window* w = window())
                w->performClose(sender);
        };
    if (action == u"showSnapshotInformationAsPopup:")
        return [this](const NS::ObjectRef&) {
            if (onShowSnapshotInformation)
                onShowSnapshotInformation(m_snapshotIndicator);
        };
    return NS::View::actionHandler(action);
}
