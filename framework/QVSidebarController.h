#pragma once
// Three panes side by side in a vertical split view: an optional left sidebar, the content view (which takes
// every change of width) and an optional right sidebar. Each sidebar collapses and expands, with a 0.25 s
// slide, by the toggle actions or a double click on its divider; panes keep minimum widths (the delegate's,
// else their widths at set-up); shrinking takes from the content view down to its minimum, then from the
// left sidebar, then from the right one. Sidebar widths and collapsed states are stored in the user defaults
// under "<prefix>.leftSidebarWidth", ".rightSidebarWidth", ".leftSidebarCollapsed", ".rightSidebarCollapsed"
// (prefix: the delegate's, else the window controller's nib name; nothing is stored without one).
//
// A sidebar is collapsed exactly when its view is hidden. Set-up (awakeFromNib) throws "WindowNotFound",
// "ContentViewNotFound" or "NoSidebarFound" when the interface lacks a window, a content view or a sidebar.

#include "appkit/Nib.h"
#include "appkit/Responder.h"
#include "appkit/SplitView.h"

#include <optional>

class QVSidebarController;

class QVSidebarControllerDelegate {
public:
    virtual ~QVSidebarControllerDelegate() = default;
    // A rectangle in split-view coordinates that also drags the divider of the sidebar (nil: the middle one).
    virtual std::optional<NS::Rect> additionalEffectiveRectOfDividerForSidebar(QVSidebarController*, NS::View* sidebar)
    {
        (void)sidebar;
        return std::nullopt;
    }
    // The answer is used as it is (an empty string included): nullopt means "not answered".
    virtual std::optional<QString> userDefaultsKeyPrefix(QVSidebarController*) { return std::nullopt; }
    virtual std::optional<double> minLeftSidebarWidth(QVSidebarController*) { return std::nullopt; }
    virtual std::optional<double> minRightSidebarWidth(QVSidebarController*) { return std::nullopt; }
    virtual std::optional<double> minContentWidth(QVSidebarController*) { return std::nullopt; }
    virtual void sidebarControllerDidResizeSubviews(QVSidebarController*) {}
};

class QVSidebarController : public NS::Responder, public NS::SplitViewDelegate, public NS::NibAwaking {
    NS_OBJECT(QVSidebarController, NS::Responder)
public:
    QVSidebarController();
    ~QVSidebarController() override;

    NS::Ref<NS::View> contentView() const { return m_contentView; }
    void setContentView(const NS::Ref<NS::View>& view) { m_contentView = view; }
    NS::Ref<NS::View> leftSidebarView() const { return m_leftView; }
    void setLeftSidebarView(const NS::Ref<NS::View>& view) { m_leftView = view; }
    NS::Ref<NS::View> rightSidebarView() const { return m_rightView; }
    void setRightSidebarView(const NS::Ref<NS::View>& view) { m_rightView = view; }
    NS::Ref<NS::SplitView> splitView() const { return m_splitView; }
    // Not retained.
    NS::ObjectRef delegate() const { return m_delegate.lock(); }
    void setDelegate(const NS::ObjectRef& delegate) { m_delegate = delegate; }

    void awakeFromNib() override;

    bool isLeftSidebarCollapsed() const { return m_leftView && m_leftView->isHidden(); }
    bool isRightSidebarCollapsed() const { return m_rightView && m_rightView->isHidden(); }
    void setLeftSidebarCollapsed(bool collapsed, bool animate);
    void setRightSidebarCollapsed(bool collapsed, bool animate);
    // Ignored while a slide runs.
    void toggleLeftSidebar(const NS::ObjectRef& sender);
    void toggleRightSidebar(const NS::ObjectRef& sender);
    bool isAnimating() const { return m_leftAnimation || m_rightAnimation; }
    NS::ActionHandler actionHandler(const QString& action) override;

    double minLeftSidebarWidth() const;
    double minRightSidebarWidth() const;
    double minContentWidth() const;

    // --- split-view delegate ---
    std::optional<bool> resizeSubviewsWithOldSize(NS::SplitView* split, const NS::Size& oldSize) override;
    void splitViewDidResizeSubviews(const NS::Notification& note) override;
    std::optional<bool> canCollapseSubview(NS::SplitView* split, NS::View* subview) override;
    std::optional<bool> shouldCollapseSubviewForDoubleClickOnDivider(NS::SplitView* split, NS::View* subview,
                                                                     long dividerIndex) override;
    std::optional<bool> shouldAdjustSizeOfSubview(NS::SplitView* split, NS::View* subview) override;
    std::optional<bool> shouldHideDividerAtIndex(NS::SplitView* split, long dividerIndex) override;
    std::optional<double> constrainMinCoordinate(NS::SplitView* split, double proposedMin, long dividerIndex) override;
    std::optional<double> constrainMaxCoordinate(NS::SplitView* split, double proposedMax, long dividerIndex) override;
    std::optional<NS::Rect> additionalEffectiveRectOfDividerAtIndex(NS::SplitView* split, long dividerIndex) override;

    // Writes the widths and collapsed flags now (normally once per run-loop pass after a layout).
    void storeSplitViewStatus();

private:
    class Slide;
    QVSidebarControllerDelegate* sidebarDelegate() const;
    std::optional<QString> defaultsPrefix() const;
    QString defaultsKey(const QString& name) const;
    void applyUserDefaultsWidth(NS::View& sidebar, double minimum);
    void layoutPanes(const NS::Size& oldSize);
    bool canAnimateLeft() const;
    bool canAnimateRight() const;
    void setSidebarCollapsed(const NS::Ref<NS::View>& sidebar, bool collapsed);
    void slideDidEnd(Slide* slide);

    NS::Ref<NS::View> m_contentView, m_leftView, m_rightView;
    NS::Ref<NS::SplitView> m_splitView;
    NS::Weak<NS::Object> m_delegate;
    double m_initialLeftWidth = 0, m_initialRightWidth = 0, m_initialContentWidth = 0;
    std::shared_ptr<Slide> m_leftAnimation, m_rightAnimation;
    bool m_collapsing = false;
};
