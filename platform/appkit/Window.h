#pragma once
// Windows: a frame in screen coordinates (y up), a frame view holding the content view (and a 22-point
// title bar for titled windows, drawn by us), key/main status, the first responder and key-view loop,
// sheets, a delegate with optional methods, and a Qt top-level widget that shows the window and feeds its
// input back as NS::Events. Every window can be drawn into an image (renderImage / writePNG), shown or not.
//
// Make one with NS::make<NS::Window>(contentRect, styleMask) (or a subclass); setContentView, then
// makeKeyAndOrderFront(nullptr). Drawing is coalesced: views' setNeedsDisplay marks the window dirty and
// the window displays before the run loop waits (or when displayIfNeeded/display is called).

#include "appkit/Geometry.h"
#include "appkit/Responder.h"

#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QImage;
class QMenuBar;
class QPainter;
class QWidget;

namespace NS {

class Color;
class Cursor;
class Event;
class Notification;
class Screen;
class Toolbar;
class TrackingArea;
class View;
class Window;
class WindowController;

enum WindowStyleMask : unsigned {
    WindowStyleMaskBorderless = 0,
    WindowStyleMaskTitled = 1u << 0,
    WindowStyleMaskClosable = 1u << 1,
    WindowStyleMaskMiniaturizable = 1u << 2,
    WindowStyleMaskResizable = 1u << 3,
    WindowStyleMaskUtilityWindow = 1u << 4,
    WindowStyleMaskDocModalWindow = 1u << 6,
    WindowStyleMaskNonactivatingPanel = 1u << 7,
    WindowStyleMaskTexturedBackground = 1u << 8,
    WindowStyleMaskUnifiedTitleAndToolbar = 1u << 12,
    WindowStyleMaskHUDWindow = 1u << 13,
    WindowStyleMaskFullScreen = 1u << 14,
    WindowStyleMaskFullSizeContentView = 1u << 15,
};

enum class BackingStoreType { Retained = 0, Nonretained = 1, Buffered = 2 };

// Window levels and the level of a level key (the platform's key numbering).
namespace WindowLevel {
inline constexpr int Normal = 0, Floating = 3, Submenu = 3, TornOffMenu = 3, ModalPanel = 8, MainMenu = 24,
                     Status = 25, PopUpMenu = 101, ScreenSaver = 1000;
}
int windowLevelForKey(int key);

enum WindowCollectionBehavior : unsigned {
    WindowCollectionBehaviorDefault = 0,
    WindowCollectionBehaviorCanJoinAllSpaces = 1u << 0,
    WindowCollectionBehaviorMoveToActiveSpace = 1u << 1,
    WindowCollectionBehaviorManaged = 1u << 2,
    WindowCollectionBehaviorTransient = 1u << 3,
    WindowCollectionBehaviorStationary = 1u << 4,
    WindowCollectionBehaviorParticipatesInCycle = 1u << 5,
    WindowCollectionBehaviorIgnoresCycle = 1u << 6,
    WindowCollectionBehaviorFullScreenPrimary = 1u << 7,
    WindowCollectionBehaviorFullScreenAuxiliary = 1u << 8,
};

enum class WindowButton { Close = 0, Miniaturize = 1, Zoom = 2, Toolbar = 3, DocumentIcon = 4 };


inline const QString WindowDidBecomeKeyNotification = QStringLiteral("NSWindowDidBecomeKeyNotification");
inline const QString WindowDidResignKeyNotification = QStringLiteral("NSWindowDidResignKeyNotification");
inline const QString WindowDidBecomeMainNotification = QStringLiteral("NSWindowDidBecomeMainNotification");
inline const QString WindowDidResignMainNotification = QStringLiteral("NSWindowDidResignMainNotification");
inline const QString WindowWillCloseNotification = QStringLiteral("NSWindowWillCloseNotification");
inline const QString WindowDidResizeNotification = QStringLiteral("NSWindowDidResizeNotification");
inline const QString WindowDidMoveNotification = QStringLiteral("NSWindowDidMoveNotification");
inline const QString WindowWillBeginSheetNotification = QStringLiteral("NSWindowWillBeginSheetNotification");
inline const QString WindowDidEndSheetNotification = QStringLiteral("NSWindowDidEndSheetNotification");
inline const QString WindowDidMiniaturizeNotification = QStringLiteral("NSWindowDidMiniaturizeNotification");
inline const QString WindowDidDeminiaturizeNotification = QStringLiteral("NSWindowDidDeminiaturizeNotification");
inline const QString WindowDidChangeBackingPropertiesNotification = QStringLiteral("NSWindowDidChangeBackingPropertiesNotification");
inline const QString WindowDidUpdateNotification = QStringLiteral("NSWindowDidUpdateNotification");

// The window delegate. Methods returning std::optional are optional: nullopt means "not implemented".
// The notification methods are called with the notification the window posts.
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual std::optional<bool> windowShouldClose(Window* window) { (void)window; return std::nullopt; }
    virtual std::optional<Ref<View>> windowWillReturnFieldEditor(Window* window, const ObjectRef& client)
    {
        (void)window, (void)client;
        return std::nullopt;
    }
    virtual std::optional<Size> windowWillResize(Window* window, Size proposed) { (void)window, (void)proposed; return std::nullopt; }
    virtual std::optional<Rect> willPositionSheet(Window* window, Window* sheet, Rect proposed)
    {
        (void)window, (void)sheet, (void)proposed;
        return std::nullopt;
    }
    virtual std::optional<Ref<UndoManager>> windowWillReturnUndoManager(Window* window) { (void)window; return std::nullopt; }
    virtual void windowDidBecomeKey(const Notification&) {}
    virtual void windowDidResignKey(const Notification&) {}
    virtual void windowDidBecomeMain(const Notification&) {}
    virtual void windowDidResignMain(const Notification&) {}
    virtual void windowWillClose(const Notification&) {}
    virtual void windowDidResize(const Notification&) {}
    virtual void windowDidMove(const Notification&) {}
    virtual void windowWillBeginSheet(const Notification&) {}
    virtual void windowDidEndSheet(const Notification&) {}
    virtual void windowDidMiniaturize(const Notification&) {}
    virtual void windowDidDeminiaturize(const Notification&) {}
    virtual void windowDidChangeBackingProperties(const Notification&) {}
};

namespace detail {
class MenuBar;
class WindowHost;
}

class Window : public Responder {
    NS_OBJECT(Window, Responder)
public:
    Window();
    Window(const Rect& contentRect, unsigned styleMask, BackingStoreType backing = BackingStoreType::Buffered,
           bool defer = false);
    ~Window() override;

    static constexpr double titleBarHeight = 22;
    static Rect frameRectForContentRect(const Rect& content, unsigned styleMask);
    static Rect contentRectForFrameRect(const Rect& frame, unsigned styleMask);
    virtual Rect frameRectForContentRect(const Rect& content) const;
    virtual Rect contentRectForFrameRect(const Rect& frame) const;

    int windowNumber() const { return m_number; }
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    unsigned styleMask() const { return m_styleMask; }
    virtual void setStyleMask(unsigned mask);
    int level() const { return m_level; }
    void setLevel(int level);
    unsigned collectionBehavior() const { return m_collectionBehavior; }
    void setCollectionBehavior(unsigned b) { m_collectionBehavior = b; }
    double alphaValue() const { return m_alpha; }
    void setAlphaValue(double alpha);
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool opaque);
    Ref<Color> backgroundColor() const { return m_background; }
    void setBackgroundColor(const Ref<Color>& color);
    bool hasShadow() const { return m_hasShadow; }
    void setHasShadow(bool on) { m_hasShadow = on; }
    bool ignoresMouseEvents() const { return m_ignoresMouse; }
    void setIgnoresMouseEvents(bool on) { m_ignoresMouse = on; }
    bool isMovableByWindowBackground() const { return m_movableByBackground; }
    void setMovableByWindowBackground(bool on) { m_movableByBackground = on; }
    bool isMovable() const { return m_movable; }
    void setMovable(bool on) { m_movable = on; }
    bool acceptsMouseMovedEvents() const { return m_acceptsMouseMoved; }
    void setAcceptsMouseMovedEvents(bool on) { m_acceptsMouseMoved = on; }
    bool hidesOnDeactivate() const { return m_hidesOnDeactivate; }
    void setHidesOnDeactivate(bool on) { m_hidesOnDeactivate = on; }
    bool canHide() const { return m_canHide; }
    void setCanHide(bool on) { m_canHide = on; }
    bool isReleasedWhenClosed() const { return m_releasedWhenClosed; }
    void setReleasedWhenClosed(bool on) { m_releasedWhenClosed = on; }
    bool isExcludedFromWindowsMenu() const { return m_excludedFromWindowsMenu; }
    void setExcludedFromWindowsMenu(bool on) { m_excludedFromWindowsMenu = on; }
    bool isRestorable() const { return m_restorable; }
    void setRestorable(bool on) { m_restorable = on; }
    bool isDocumentEdited() const { return m_documentEdited; }
    void setDocumentEdited(bool on) { m_documentEdited = on; }
    // Accessibility clients see a sheet, and a window marked so (a popover's panel), as a dialog.
    bool isAccessibilityDialog() const { return m_accessibilityDialog || isSheet(); }
    void setAccessibilityDialog(bool on) { m_accessibilityDialog = on; }
    // What accessibility clients read as the window's description (an alert's question); empty: none.
    QString accessibilityDescription() const { return m_accessibilityDescription; }
    void setAccessibilityDescription(const QString& text) { m_accessibilityDescription = text; }

    // --- geometry ---
    Rect frame() const { return m_frame; }
    virtual void setFrame(const Rect& frame, bool display, bool animate = false);
    void setFrameOrigin(const Point& origin);
    void setFrameTopLeftPoint(const Point& topLeft);
    void setContentSize(const Size& size);
    void center(); // on the main screen's visible frame, a little above the middle
    // Where a window goes when it is first shown: a window that nothing placed (no saved frame, no origin
    // set by its program, no move by the user; made at the zero origin) opens centred in the work area of
    // its screen, panels left free. A frame an interface file gives is taken as a size only
    // (setFrameFromInterface).
    bool hasBeenPlaced() const { return m_placed; }
    void setFrameFromInterface(const Rect& frame);
    // Places the window's top-left corner at `topLeft` (a zero point: leaves the window where it is) and
    // answers the point for the next window of a cascade, 22 points right of and below this one's top-left.
    // A window that would leave the work area starts again at its top-left corner.
    Point cascadeTopLeftFromPoint(const Point& topLeft);
    // The frame moved onto the nearest screen's work area when none of its title bar (its top 22 points)
    // lies on any screen; a frame larger than that work area is made to fit. Other frames come back unchanged.
    static Rect frameMovedOntoScreen(const Rect& frame);
    // The frame moved, as far as it fits, onto the work area of the screen that shows most of it (else the
    // nearest): where a window goes when it is shown for the first time, wherever its program or a saved
    // frame put it. One wider or taller than the work area keeps its left edge and top edge on it.
    static Rect frameInsideWorkArea(const Rect& frame);
    Size minSize() const { return m_minSize; }
    void setMinSize(Size s) { m_minSize = s; }
    Size maxSize() const { return m_maxSize; }
    void setMaxSize(Size s) { m_maxSize = s; }
    void setContentMinSize(Size s);
    void setContentMaxSize(Size s);
    // Keeps a titled window's top edge on the screen's visible frame; others are answered unchanged.
    virtual Rect constrainFrameRect(const Rect& frame, const Ref<Screen>& screen) const;
    Ref<Screen> screen() const;
    double backingScaleFactor() const;
    Rect convertRectToScreen(const Rect& r) const;
    Rect convertRectFromScreen(const Rect& r) const;
    Point convertPointToScreen(const Point& p) const;
    Point convertPointFromScreen(const Point& p) const;
    Point mouseLocationOutsideOfEventStream() const;

    // --- views ---
    Ref<View> contentView() const { return m_contentView; }
    virtual void setContentView(const Ref<View>& view);
    View* frameView() const; // the root of the view tree (contentView's superview)
    // The title bar's buttons (close, minimise, zoom) of a titled window; nil otherwise.
    virtual Ref<View> standardWindowButton(WindowButton button) const;

    // --- ordering, key and main ---
    bool isVisible() const { return m_visible; }
    bool isKeyWindow() const;
    bool isMainWindow() const;
    virtual bool canBecomeKeyWindow() const;
    virtual bool canBecomeMainWindow() const;
    virtual void becomeKeyWindow();
    virtual void resignKeyWindow();
    virtual void becomeMainWindow();
    virtual void resignMainWindow();
    void makeKeyWindow();
    void makeMainWindow();
    // Subclasses may wrap the three ways of ordering in (a panel that fades in, or takes a time stamp).
    virtual void makeKeyAndOrderFront(const ObjectRef& sender);
    virtual void orderFront(const ObjectRef& sender);
    virtual void orderFrontRegardless();
    void orderBack(const ObjectRef& sender);
    virtual void orderOut(const ObjectRef& sender);
    void orderWindow(int place, int relativeTo); // place: 1 above, -1 below, 0 out
    // Posts the will-close notification and orders out; the window stays usable.
    virtual void close();
    // Asks the delegate (windowShouldClose) and then closes; a window without a close button beeps.
    // Subclasses that draw a close button of their own close as they must.
    virtual void performClose(const ObjectRef& sender);
    // Esc in a sheet or panel (cancelOperation: that no view took): its enabled button whose key is Esc
    // is clicked, else cancel: goes to the responders after the window and to its delegate, else a panel
    // with a close button closes. Answers false (with a beep) when nothing could cancel.
    bool cancelSheetOrPanel(const ObjectRef& sender);
    // Whether Esc cancels this window: it is a sheet or a panel.
    bool cancelsWithEscape() const;
    bool isMiniaturized() const { return m_miniaturized; }
    void miniaturize(const ObjectRef& sender);
    void deminiaturize(const ObjectRef& sender);
    bool isZoomed() const { return m_zoomed; }
    void zoom(const ObjectRef& sender);
    void addChildWindow(const Ref<Window>& child, int place);
    void removeChildWindow(const Ref<Window>& child);
    std::vector<Ref<Window>> childWindows() const;
    Window* parentWindow() const { return m_parent; }

    // --- responders ---
    Ref<Responder> firstResponder() const;
    // The platform's rules: the current first responder must resign, the new one must accept; nil makes
    // the window itself the first responder. Answers whether `responder` is first responder afterwards.
    bool makeFirstResponder(const Ref<Responder>& responder);
    bool makeFirstResponder(Responder* responder);
    View* initialFirstResponder() const;
    void setInitialFirstResponder(View* view);
    void selectNextKeyView(const ObjectRef& sender);
    void selectPreviousKeyView(const ObjectRef& sender);
    void selectKeyViewFollowingView(View* view);
    void selectKeyViewPrecedingView(View* view);
    // Links the views that accept first responder in reading order (top to bottom, then left to right).
    void recalculateKeyViewLoop();
    bool autorecalculatesKeyViewLoop() const { return m_autorecalculateKeyViewLoop; }
    void setAutorecalculatesKeyViewLoop(bool on) { m_autorecalculateKeyViewLoop = on; }
    // The shared text editor of the window for editing text fields: the delegate's, else the window's own
    // one (made by the field-editor factory when createFlag); a control whose cell has a field editor of its
    // own (fieldEditorForView) gets that one when the delegate gives none. Nil when none can be had.
    Ref<View> fieldEditor(bool createFlag, const ObjectRef& client);
    void endEditingFor(const ObjectRef& object);
    static void setFieldEditorFactory(std::function<Ref<View>()> factory);

    // --- events ---
    virtual void sendEvent(const Ref<Event>& event);
    Ref<Event> currentEvent() const;
    void keyDown(const Ref<Event>& event) override;
    bool performKeyEquivalent(const Ref<Event>& event) override;
    ActionHandler actionHandler(const QString& action) override;
    void invalidateCursorRectsForView(View* view);
    void resetCursorRects();
    // The delegate's, else that of the responders after the window (its controller's document), else
    // the window's own. undo: and redo: undo and redo with it while it can.
    Ref<UndoManager> undoManager() const override;
    // The window controller follows the window in the responder chain.
    Ref<Responder> nextResponder() const override;

    // --- sheets ---
    // Shows `sheet` attached to this window; `handler` gets the code given to endSheet. A sheet begun
    // while another is attached waits until that one ends.
    void beginSheet(const Ref<Window>& sheet, std::function<void(ModalResponse)> handler);
    void beginCriticalSheet(const Ref<Window>& sheet, std::function<void(ModalResponse)> handler);
    void endSheet(const Ref<Window>& sheet, ModalResponse code = ModalResponseCode::Stop);
    Ref<Window> attachedSheet() const;
    Window* sheetParent() const { return m_sheetParent; }
    bool isSheet() const { return m_sheetParent != nullptr; }
    QList<Ref<Window>> sheets() const;

    // --- toolbar ---
    // A shown toolbar sits under the title bar; the window keeps its content size and grows by its height.
    Ref<Toolbar> toolbar() const { return m_toolbar; }
    void setToolbar(const Ref<Toolbar>& toolbar);
    void toggleToolbarShown(const ObjectRef& sender);
    // Places the toolbar's row again after its height or items changed (the toolbar calls it).
    void toolbarDidChange();

    // --- menu bar ---
    // A titled window (not a panel, sheet or child window) shows the application's main menu as its menu bar
    // under the title bar once it is on screen; the window keeps its content size and grows by its height.
    // The application calls updateMenuBar when its main menu changes.
    void updateMenuBar();
    QMenuBar* menuBarWidget() const; // nil when the window shows none

    // --- delegate, controller ---
    Ref<WindowDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const Ref<WindowDelegate>& delegate) { m_delegate = delegate; }
    // The delegate as an object (for the responder chain); nil when it is not one.
    ObjectRef delegateObject() const;
    WindowController* windowController() const { return m_windowController; }
    void setWindowController(WindowController* controller);
    // Frame autosaving in the user defaults ("NSWindow Frame <name>"): setting a name restores the frame
    // saved under it (or saves the current one); moves and resizes save again. A name another window uses
    // is refused (false).
    QString frameAutosaveName() const { return m_autosaveName; }
    bool setFrameAutosaveName(const QString& name);
    void saveFrameUsingName(const QString& name);
    bool setFrameUsingName(const QString& name, bool force = false); // false when nothing valid is saved
    QString stringWithSavedFrame() const;                            // "x y w h sx sy sw sh "
    bool setFrameFromString(const QString& string);

    // --- drawing ---
    void display();
    void displayIfNeeded();
    bool viewsNeedDisplay() const;
    void setViewsNeedDisplay(bool on);
    // How many times the views were drawn into the window's image: a window that shows no change draws
    // nothing, so an idle window's count stays put.
    quint64 drawCount() const { return m_drawCount; }
    void disableFlushWindow() { ++m_flushDisabled; }
    void enableFlushWindow() { if (m_flushDisabled) --m_flushDisabled; }
    // The window's pixels (frame size × backing scale) after a display of what needs it.
    QImage renderImage();
    // The window as it shows on screen: its pixels with the menu bar drawn over them. writePNG saves it.
    QImage renderScreenImage();
    bool writePNG(const QString& path);

    // --- back end ---
    QWidget* qtWidget() const; // nil until the window is first ordered in
    void invalidateBaseRect(const Rect& baseRect);
    void displayBaseRect(const Rect& baseRect);
    void viewLeavingWindow(View* view);
    // Sends mouseExited to the owners of `view`'s tracking areas (and its subviews' with `subviews`) that the
    // pointer is inside, and marks them outside: the view leaves the window, or the window the screen.
    void exitTrackingAreas(View* view, bool subviews);
    // Sets the frame from the window system (a user move/resize) without pushing it back.
    void frameChangedByWindowSystem(const Rect& frame);
    void setBackingScaleFactorForTesting(double scale);

protected:
    virtual void drawFrame(const Rect& dirty); // the title bar of titled windows

private:
    friend class Application;
    friend class detail::WindowHost;
    class FrameView;
    void ensureHost();
    void syncHostGeometry();
    // Takes `frame` as the window's frame (moving the host window too when `moveHost`) and tells observers.
    void adoptFrame(const Rect& frame, bool moveHost);
    void postNotification(const QString& name);
    void orderIn(bool makeKey);
    void updateTrackingAreas(const Ref<Event>& event);
    void updateCursor(const Point& base);
    void drawFocusRing(QPainter& painter);
    void collectKeyViews(View* view, std::vector<View*>& out) const;
    View* keyViewStart(bool forward);
    void startNextSheet();
    void makeTitleButtons();
    Ref<Window> selfRef();

    int m_number;
    QString m_title;
    unsigned m_styleMask = WindowStyleMaskTitled;
    int m_level = WindowLevel::Normal;
    unsigned m_collectionBehavior = 0;
    double m_alpha = 1;
    bool m_opaque = true, m_hasShadow = true, m_ignoresMouse = false, m_movableByBackground = false, m_movable = true;
    bool m_acceptsMouseMoved = false, m_hidesOnDeactivate = false, m_canHide = true, m_releasedWhenClosed = true;
    bool m_excludedFromWindowsMenu = false, m_restorable = true, m_documentEdited = false;
    bool m_visible = false, m_miniaturized = false, m_zoomed = false, m_autorecalculateKeyViewLoop = false;
    bool m_madeKeyOnce = false;
    bool m_accessibilityDialog = false;
    QString m_accessibilityDescription;
    bool m_placed = false;   // the program, a saved frame or the user has put the window somewhere
    bool m_shownBefore = false; // it has been on screen: a later showing keeps where it was
    bool m_resizing = false; // a change of size that keeps the top edge is not a placement
    quint64 m_drawCount = 0;
    Ref<Color> m_background;
    Rect m_frame;
    Size m_minSize{1, 1}, m_maxSize{1e7, 1e7};
    Ref<View> m_frameView, m_contentView;
    std::vector<Ref<View>> m_titleButtons;
    Weak<Responder> m_firstResponder; // empty: the window itself
    Weak<View> m_initialFirstResponder;
    Ref<View> m_fieldEditor;
    mutable Ref<UndoManager> m_undoManager; // made when the window has none from elsewhere
    Weak<WindowDelegate> m_delegate;
    WindowController* m_windowController = nullptr;
    QString m_autosaveName;
    Window* m_parent = nullptr;
    std::vector<Weak<Window>> m_children;
    // Sheets: the attached one and those waiting, with their handlers.
    struct SheetEntry {
        Ref<Window> sheet;
        std::function<void(ModalResponse)> handler;
    };
    std::vector<SheetEntry> m_sheets; // front: attached
    Window* m_sheetParent = nullptr;
    // Event routing state.
    Weak<View> m_mouseDownView;
    Ref<Event> m_currentEvent;
    bool m_dragging = false;
    // A view delayed the window's ordering for the last mouse-down: it comes forward when the click's release
    // is taken from the queue (m_releaseObserver watches for it) unless the view prevented it.
    bool m_orderingDelayed = false;
    std::uint64_t m_releaseObserver = 0;
    void finishDelayedOrdering();
    bool m_cursorRectsValid = false;
    // Drawing.
    std::unique_ptr<QImage> m_backing;
    Rect m_dirty; // base coordinates (y up); empty: nothing to draw
    double m_scaleOverride = 0;
    int m_flushDisabled = 0;
    bool m_displaying = false; // views are drawing into m_backing
    std::unique_ptr<detail::WindowHost> m_host;
    Ref<Toolbar> m_toolbar;
    double m_toolbarHeight = 0;
    detail::MenuBar* m_menuBar = nullptr; // a child of m_host
    double m_menuBarHeight = 0;
    void layoutMenuBar();
    // Changes the height the frame has beyond the title bar and content, keeping the content's size and the top edge.
    void setFrameExtraHeight(double& extra, double height);
};

} // namespace NS
