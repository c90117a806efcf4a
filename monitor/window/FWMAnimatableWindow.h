#pragma once
// The monitor's borderless, translucent window that draws its own frame: the content of the window is
// wrapped in a root view that also holds the drawn shadow (FWMShadowView), a title bar is added on top,
// and the window moves when its title bar or tool-bar background is dragged and resizes from twelve edge
// and corner zones with cursors of its own. It keeps itself on screen, can float on every workspace,
// fades in and out, and shrinks with an animation of its shadow's bottom edge.
//
// Geometry in screen coordinates (y up). The frame is the body's content rectangle grown by the shadow
// margins (5 left and right, 7 below, 3 above); the content rectangle excludes the 20-point title bar.

#include "FWMEventDelegationWindow.h"
#include "FWMShadowView.h"
#include "FWMWindowTitlebar.h"

#include <QStringList>
#include <array>
#include <functional>
#include <optional>

namespace NS {
class Cursor;
class Notification;
class Screen;
}

inline const QString FWMWindowWillStartLiveResizeNotification = QStringLiteral("NSWindowWillStartLiveResizeNotification");
inline const QString FWMWindowDidEndLiveResizeNotification = QStringLiteral("NSWindowDidEndLiveResizeNotification");
// Posted (object: the window) when a move or resize has taken the window onto another screen.
inline const QString FWMWindowDidChangeScreenNotification = QStringLiteral("NSWindowDidChangeScreenNotification");

class FWMAnimatableWindow : public FWMEventDelegationWindow, public FWMShadowViewHosting {
    NS_OBJECT(FWMAnimatableWindow, FWMEventDelegationWindow)
public:
    static constexpr double TitlebarHeight = 20;

    // Always borderless, whatever style is asked for.
    explicit FWMAnimatableWindow(const NS::Rect& contentRect = NS::makeRect(0, 0, 400, 300), unsigned styleMask = 0,
                                 NS::BackingStoreType backing = NS::BackingStoreType::Buffered, bool defer = false);
    ~FWMAnimatableWindow() override;

    // --- resize zones and cursors (pure; the window applies them) ---
    // Zones by row (0 bottom, 1 middle, 2 top) and column (0 left .. 2 right) in the root view's
    // coordinates, for a window frame of `frameSize`; the centre is empty.
    using Zones = std::array<std::array<NS::Rect, 3>, 3>;
    static Zones cursorZones(NS::Size frameSize);
    // The cursor image name of a zone for the frame size and the frame size limits; empty for the system's
    // left-right cursor (any other zone index).
    static QString cursorImageName(int column, int row, NS::Size frameSize, NS::Size minSize, NS::Size maxSize);
    static QStringList cursorImageNames();
    // The class-wide cursor of that image (made once, with its hot spot); the system's left-right cursor
    // for an empty or unknown name.
    static NS::Ref<NS::Cursor> cursorNamed(const QString& imageName);
    // The name of a cursor made by cursorNamed (empty for any other).
    static QString nameOfCursor(const NS::Cursor* cursor);

    // One step of a resize drag: the body's content rectangle `r0` at the start of the drag moved by the
    // mouse (dx, dy) on the zone's edges, within the content limits (the height limits include the title
    // bar), its top kept at or below `visibleTop` when given.
    static NS::Rect resizedContentRect(const NS::Rect& r0, double dx, double dy, int column, int row,
                                       NS::Size contentMin, NS::Size contentMax, std::optional<double> visibleTop);
    // The body rectangle kept on the visible frame `v`: its top not above v's top, at least 20 points of
    // it on screen horizontally, its top at least 8 points above v's bottom. Nullopt when nothing moves.
    static std::optional<NS::Rect> constrainedContentRect(const NS::Rect& r, const NS::Rect& v);

    // --- frame ---
    NS::Rect contentRectForFrameRect(const NS::Rect& frame) const override;
    NS::Rect frameRectForContentRect(const NS::Rect& content) const override;
    NS::Size contentMinSize() const;
    NS::Size contentMaxSize() const;

    // Wraps the content view in the root view with shadow and title bar (once). The shadow is drawn only
    // where the window system composites; otherwise the window is opaque in the body's colour.
    void awakeFromNib();
    bool drawsShadow() const { return m_shadowView && m_shadowView->drawsShadow(); }
    NS::Ref<NS::View> effectiveContentView() const;
    void setEffectiveContentView(const NS::Ref<NS::View>& view);
    FWMShadowView* shadowView() const { return m_shadowView.get(); }

    // The title bar view, made by the factory (none by default: the title-bar rectangle is then empty).
    static void setTitlebarFactory(std::function<NS::Ref<NS::View>(const NS::Rect& frame)> factory);
    // A title bar the window's content already holds, placed by its owner; set before awakeFromNib, it
    // stands in place of the factory's.
    void setPlacedTitlebarView(const NS::Ref<NS::View>& view) { m_titlebarView = view; }
    NS::View* titlebarView() const { return m_titlebarView.get(); }
    NS::Rect titlebarRect() const;
    void setTitle(const QString& title);
    void setDocumentURL(const QString& url);
    void setShortTitle(const QString& title);

    // The tool-bar area (not retained): a drag on its background moves the window.
    void setToolbarView(const NS::Ref<NS::View>& view) { m_toolbarView = view; }

    bool isFloatingWindow() const { return m_isFloatingWindow; }
    void setFloating(bool floating);
    void removeFloatingButton();

    bool usesFadeAnimations() const { return m_usesFadeAnimations; }
    void setUsesFadeAnimations(bool on) { m_usesFadeAnimations = on; }
    void makeKeyAndOrderFront(const NS::ObjectRef& sender) override;
    void orderFront(const NS::ObjectRef& sender) override;
    void orderFrontRegardlessWithFadeIn();
    void closeWithFadeOut();

    // Changes the frame; a shrinking frame first moves the shadow's bottom edge up over 0.5 seconds.
    void animateToFrame(const NS::Rect& frame);
    void constrainFrameToScreen();
    bool inLiveResize() const { return m_inLiveResize; }
    // Told false before and true after each frame change of a resize drag (the list's line animations).
    void setLiveResizeAnimationGate(std::function<void(bool enabled)> gate) { m_animationGate = std::move(gate); }

    const Zones& borderCursorRects() const { return m_zones; }
    void resetCursorRectsForShadowView(NS::View* view) override;
    void updateCursorRects();

    void sendEvent(const NS::Ref<NS::Event>& event) override;
    void becomeKeyWindow() override;
    void resignKeyWindow() override;
    bool canBecomeMainWindow() const override { return true; }
    NS::ActionHandler actionHandler(const QString& action) override;
    // The drawn close button's close: the document of the window's controller decides (a window without
    // one may close), then the delegate's windowShouldClose.
    void performClose(const NS::ObjectRef& sender) override;

private:
    void fadeIn();
    void windowDidResize();
    void noteScreen();
    void resizeDrag(int column, int row, const NS::Ref<NS::Event>& mouseDown);
    void moveDrag(const NS::Ref<NS::Event>& mouseDown);
    NS::Point screenLocation(const NS::Ref<NS::Event>& event) const;
    FWMWindowTitlebar* titlebar() const;

    NS::Ref<NS::View> m_effectiveContentView;
    NS::Ref<FWMShadowView> m_shadowView;
    NS::Ref<NS::View> m_titlebarView;
    NS::Weak<NS::View> m_toolbarView;
    bool m_awake = false;
    bool m_inLiveResize = false;
    bool m_isFloatingWindow = false;
    bool m_usesFadeAnimations = false;
    Zones m_zones{};
    NS::Weak<NS::Screen> m_lastScreen;
    std::function<void(bool)> m_animationGate;
};
