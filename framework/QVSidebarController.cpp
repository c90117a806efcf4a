#include "QVSidebarController.h"

#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Perform.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"
#include "appkit/WindowController.h"

#include <cmath>

using NS::Rect;
using NS::Ref;

NS_DEFINE_CLASS(QVSidebarController, 0)
NS_PROPERTIES(QVSidebarController,
    NS::toOne("contentView", &QVSidebarController::contentView, &QVSidebarController::setContentView),
    NS::toOne("leftSidebarView", &QVSidebarController::leftSidebarView, &QVSidebarController::setLeftSidebarView),
    NS::toOne("rightSidebarView", &QVSidebarController::rightSidebarView, &QVSidebarController::setRightSidebarView))

// Moves the split view's frame to an end frame over 0.25 s on the process clock, easing in and out; every
// step lays the panes out again.
class QVSidebarController::Slide {
public:
    static constexpr double Duration = 0.25;
    Slide(QVSidebarController& owner, Ref<NS::SplitView> split, Rect end)
        : m_owner(owner), m_split(std::move(split)), m_start(m_split->frame()), m_end(end),
          m_began(NS::Clock::uptime())
    {
    }
    void start(const std::shared_ptr<Slide>& self)
    {
        std::weak_ptr<Slide> weak = self;
        m_timer = NS::Timer::scheduledTimer(1.0 / 60, true, [weak](NS::Timer&) {
            if (auto slide = weak.lock())
                slide->step();
        });
    }
    void stop()
    {
        if (m_timer)
            m_timer->invalidate();
        m_timer = nullptr;
    }
    ~Slide() { stop(); }

private:
    void step()
    {
        const double t = std::clamp((NS::Clock::uptime() - m_began) / Duration, 0.0, 1.0);
        const double eased = t < 1 ? (1 - std::cos(t * M_PI)) / 2 : 1;
        const auto mix = [eased](double a, double b) { return a + (b - a) * eased; };
        m_split->setFrame(Rect{{mix(m_start.origin.x, m_end.origin.x), mix(m_start.origin.y, m_end.origin.y)},
                               {mix(m_start.size.width, m_end.size.width), mix(m_start.size.height, m_end.size.height)}});
        if (t >= 1) {
            stop();
            m_owner.slideDidEnd(this);
        }
    }
    QVSidebarController& m_owner;
    Ref<NS::SplitView> m_split;
    Rect m_start, m_end;
    double m_began;
    Ref<NS::Timer> m_timer;
};

QVSidebarController::QVSidebarController() = default;

QVSidebarController::~QVSidebarController()
{
    if (m_leftAnimation)
        m_leftAnimation->stop();
    if (m_rightAnimation)
        m_rightAnimation->stop();
    NS::cancelPreviousPerformRequests(this);
}

QVSidebarControllerDelegate* QVSidebarController::sidebarDelegate() const
{
    return dynamic_cast<QVSidebarControllerDelegate*>(m_delegate.lock().get());
}

namespace {
double answered(std::optional<double> answer, double fallback)
{
    return answer && *answer > 0 ? *answer : fallback;
}
NS::SplitView* splitAncestor(NS::View* view)
{
    for (NS::View* v = view ? view->superview() : nullptr; v; v = v->superview())
        if (auto* split = dynamic_cast<NS::SplitView*>(v))
            return split;
    return nullptr;
}
} // namespace

double QVSidebarController::minLeftSidebarWidth() const
{
    auto* d = sidebarDelegate();
    return answered(d ? d->minLeftSidebarWidth(const_cast<QVSidebarController*>(this)) : std::nullopt, m_initialLeftWidth);
}

double QVSidebarController::minRightSidebarWidth() const
{
    auto* d = sidebarDelegate();
    return answered(d ? d->minRightSidebarWidth(const_cast<QVSidebarController*>(this)) : std::nullopt, m_initialRightWidth);
}

double QVSidebarController::minContentWidth() const
{
    auto* d = sidebarDelegate();
    return answered(d ? d->minContentWidth(const_cast<QVSidebarController*>(this)) : std::nullopt, m_initialContentWidth);
}

std::optional<QString> QVSidebarController::defaultsPrefix() const
{
    if (auto* d = sidebarDelegate())
        if (auto prefix = d->userDefaultsKeyPrefix(const_cast<QVSidebarController*>(this)))
            return prefix;
    NS::Window* window = m_splitView ? m_splitView->window() : nullptr;
    if (window)
        if (auto* controller = dynamic_cast<NS::WindowController*>(window->delegate().get()))
            if (!controller->windowNibName().isEmpty())
                return controller->windowNibName();
    return std::nullopt;
}

QString QVSidebarController::defaultsKey(const QString& name) const
{
    return *defaultsPrefix() + QLatin1Char('.') + name;
}

void QVSidebarController::applyUserDefaultsWidth(NS::View& sidebar, double minimum)
{
    if (!defaultsPrefix())
        return;
    const bool left = &sidebar == m_leftView.get();
    double width = NS::UserDefaults::standardUserDefaults()->doubleForKey(
        defaultsKey(left ? QStringLiteral("leftSidebarWidth") : QStringLiteral("rightSidebarWidth")));
    if (width < minimum)
        width = minimum;
    Rect frame = sidebar.frame();
    frame.size.width = width;
    sidebar.setFrame(frame);
}

void QVSidebarController::awakeFromNib()
{
    m_initialLeftWidth = m_leftView ? m_leftView->frame().size.width : 0;
    m_initialRightWidth = m_rightView ? m_rightView->frame().size.width : 0;
    m_initialContentWidth = m_contentView ? m_contentView->frame().size.width : 0;

    NS::SplitView* split = splitAncestor(m_contentView.get());
    if (!split)
        split = splitAncestor(m_leftView.get());
    if (!split)
        split = splitAncestor(m_rightView.get());
    if (split) {
        m_splitView = std::static_pointer_cast<NS::SplitView>(split->self());
    } else {
        NS::Window* window = nullptr;
        for (const auto& view : {m_contentView, m_leftView, m_rightView})
            if (!window && view)
                window = view->window();
        if (!window)
            NS::Exception::raise(QStringLiteral("WindowNotFound"), QStringLiteral("Could not find window for SidebarController."));
        m_splitView = NS::make<NS::SplitView>(window->contentView()->frame());
        m_splitView->setVertical(true);
        m_splitView->setDividerStyle(NS::SplitViewDividerStyle::Thin);
        window->setContentView(m_splitView);
    }

    std::vector<Ref<NS::View>> panes;
    if (m_leftView) {
        applyUserDefaultsWidth(*m_leftView, minLeftSidebarWidth());
        panes.push_back(m_leftView);
    }
    if (!m_contentView)
        NS::Exception::raise(QStringLiteral("ContentViewNotFound"), QStringLiteral("Could not find ContentView for SidebarController."));
    panes.push_back(m_contentView);
    if (m_rightView) {
        applyUserDefaultsWidth(*m_rightView, minRightSidebarWidth());
        panes.push_back(m_rightView);
    }
    if (panes.size() < 2)
        NS::Exception::raise(QStringLiteral("NoSidebarFound"), QStringLiteral("Could not find sidebar for SidebarController."));

    m_splitView->setDelegate(self());
    m_splitView->setSubviews(panes);
    m_splitView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_contentView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);

    if (defaultsPrefix()) {
        auto defaults = NS::UserDefaults::standardUserDefaults();
        if (m_leftView)
            setLeftSidebarCollapsed(defaults->boolForKey(defaultsKey(QStringLiteral("leftSidebarCollapsed"))), false);
        if (m_rightView)
            setRightSidebarCollapsed(defaults->boolForKey(defaultsKey(QStringLiteral("rightSidebarCollapsed"))), false);
    }
    layoutPanes(m_splitView->frame().size);
    splitViewDidResizeSubviews(NS::Notification(NS::SplitViewDidResizeSubviewsNotification, m_splitView));
}

// --- layout -----------------------------------------------------------------------------------------------

void QVSidebarController::layoutPanes(const NS::Size& oldSize)
{
    if (!m_splitView || !m_contentView)
        return;
    auto keep = self();
    NS::Window* window = m_splitView->window();
    const Ref<NS::Responder> responder = window ? window->firstResponder() : nullptr;
    const Rect s = m_splitView->frame();
    const double delta = s.size.width - oldSize.width;
    const double thickness = m_splitView->dividerThickness();
    const bool leftShown = m_leftView && !m_leftView->isHidden();
    const bool rightShown = m_rightView && !m_rightView->isHidden();
    const double dividers = thickness * double(int(leftShown) + int(rightShown));
    const double minContent = minContentWidth();

    std::vector<Ref<NS::View>> panes;
    if (leftShown) {
        Rect left = m_leftView->frame();
        left.size.height = s.size.height;
        if (delta < 0 && m_contentView->frame().size.width <= minContent) {
            const double minLeft = minLeftSidebarWidth();
            if (left.size.width <= minLeft)
                left.size.width = minLeft;
            else
                left.size.width = s.size.width - m_contentView->frame().size.width -
                                  (rightShown ? m_rightView->frame().size.width : 0) - dividers;
        }
        m_leftView->setFrame(left);
        panes.push_back(m_leftView);
    }
    Rect content = m_contentView->frame();
    content.origin.x = leftShown ? NSMaxX(m_leftView->frame()) + thickness : s.origin.x;
    double width = s.size.width - content.origin.x;
    if (rightShown)
        width -= thickness + m_rightView->frame().size.width;
    content.size.width = std::max(width, minContent);
    content.size.height = s.size.height;
    m_contentView->setFrame(content);
    panes.push_back(m_contentView);
    if (rightShown) {
        Rect right = m_rightView->frame();
        right.origin.x = NSMaxX(content) + thickness;
        right.size.height = s.size.height;
        const double leftWidth = m_leftView ? m_leftView->frame().size.width : 0;
        if (content.size.width <= minContent && leftWidth <= minLeftSidebarWidth() &&
            right.size.width > minRightSidebarWidth())
            right.size.width = s.size.width - content.size.width - (leftShown ? leftWidth : 0) - dividers;
        m_rightView->setFrame(right);
        panes.push_back(m_rightView);
    }
    m_splitView->setSubviews(panes);
    if (window && responder && window->firstResponder() != responder)
        window->makeFirstResponder(responder);
}

std::optional<bool> QVSidebarController::resizeSubviewsWithOldSize(NS::SplitView*, const NS::Size& oldSize)
{
    layoutPanes(oldSize);
    return true;
}

void QVSidebarController::splitViewDidResizeSubviews(const NS::Notification&)
{
    if (auto* d = sidebarDelegate())
        d->sidebarControllerDidResizeSubviews(this);
    // Many resizes in one pass store once.
    NS::cancelPreviousPerformRequests(this, &QVSidebarController::storeSplitViewStatus, QVariant());
    NS::performSelector(this, &QVSidebarController::storeSplitViewStatus, QVariant(), 0.0);
}

void QVSidebarController::storeSplitViewStatus()
{
    if (!defaultsPrefix())
        return;
    auto defaults = NS::UserDefaults::standardUserDefaults();
    if (!isLeftSidebarCollapsed())
        defaults->setFloat(m_leftView ? float(m_leftView->frame().size.width) : 0.f, defaultsKey(QStringLiteral("leftSidebarWidth")));
    if (!isRightSidebarCollapsed())
        defaults->setFloat(m_rightView ? float(m_rightView->frame().size.width) : 0.f, defaultsKey(QStringLiteral("rightSidebarWidth")));
    defaults->setBool(isLeftSidebarCollapsed(), defaultsKey(QStringLiteral("leftSidebarCollapsed")));
    defaults->setBool(isRightSidebarCollapsed(), defaultsKey(QStringLiteral("rightSidebarCollapsed")));
}

std::optional<bool> QVSidebarController::canCollapseSubview(NS::SplitView*, NS::View* subview)
{
    return subview != m_contentView.get();
}

std::optional<bool> QVSidebarController::shouldCollapseSubviewForDoubleClickOnDivider(NS::SplitView* split,
                                                                                      NS::View* subview, long dividerIndex)
{
    if (subview == m_leftView.get() && dividerIndex == 0)
        return true;
    const long count = long(split->subviews().size());
    return subview == m_rightView.get() && count == dividerIndex + 2;
}

std::optional<bool> QVSidebarController::shouldAdjustSizeOfSubview(NS::SplitView*, NS::View* subview)
{
    return subview == m_contentView.get();
}

std::optional<bool> QVSidebarController::shouldHideDividerAtIndex(NS::SplitView*, long) { return true; }

namespace {
NS::View* subviewAt(NS::SplitView* split, long index)
{
    const auto& views = split->subviews();
    return index >= 0 && size_t(index) < views.size() ? views[size_t(index)].get() : nullptr;
}
} // namespace

std::optional<double> QVSidebarController::constrainMinCoordinate(NS::SplitView* split, double proposedMin, long dividerIndex)
{
    if (m_leftView && subviewAt(split, dividerIndex) == m_leftView.get())
        return proposedMin + minLeftSidebarWidth();
    if (m_rightView && subviewAt(split, dividerIndex + 1) == m_rightView.get())
        return m_contentView->frame().origin.x + minContentWidth();
    return proposedMin;
}

std::optional<double> QVSidebarController::constrainMaxCoordinate(NS::SplitView* split, double proposedMax, long dividerIndex)
{
    if (m_rightView && subviewAt(split, dividerIndex + 1) == m_rightView.get())
        return proposedMax - minRightSidebarWidth();
    if (m_leftView && subviewAt(split, dividerIndex) == m_leftView.get())
        return NSMaxX(m_contentView->frame()) - minContentWidth() - split->dividerThickness();
    return proposedMax;
}

std::optional<Rect> QVSidebarController::additionalEffectiveRectOfDividerAtIndex(NS::SplitView* split, long dividerIndex)
{
    auto* d = sidebarDelegate();
    if (!d)
        return NS::ZeroRect;
    NS::View* sidebar = nullptr;
    if (dividerIndex == 0)
        sidebar = m_leftView.get();
    else if (dividerIndex == long(split->subviews().size()) - 2)
        sidebar = m_rightView.get();
    return d->additionalEffectiveRectOfDividerForSidebar(this, sidebar).value_or(NS::ZeroRect);
}

// --- collapsing ---------------------------------------------------------------------------------------------

bool QVSidebarController::canAnimateLeft() const
{
    NS::View* superview = m_splitView ? m_splitView->superview() : nullptr;
    return superview && superview->bounds().origin.x >= m_splitView->frame().origin.x;
}

bool QVSidebarController::canAnimateRight() const
{
    NS::View* superview = m_splitView ? m_splitView->superview() : nullptr;
    return superview && NSMaxX(m_splitView->frame()) >= NSMaxX(superview->bounds());
}

void QVSidebarController::setLeftSidebarCollapsed(bool collapsed, bool animate)
{
    if (!m_leftView)
        return;
    if (animate && canAnimateLeft())
        setSidebarCollapsed(m_leftView, collapsed);
    else
        m_leftView->setHidden(collapsed);
}

void QVSidebarController::setRightSidebarCollapsed(bool collapsed, bool animate)
{
    if (!m_rightView)
        return;
    if (animate && canAnimateRight())
        setSidebarCollapsed(m_rightView, collapsed);
    else
        m_rightView->setHidden(collapsed);
}

void QVSidebarController::toggleLeftSidebar(const NS::ObjectRef&)
{
    if (isAnimating())
        return;
    setLeftSidebarCollapsed(!isLeftSidebarCollapsed(), true);
}

void QVSidebarController::toggleRightSidebar(const NS::ObjectRef&)
{
    if (isAnimating())
        return;
    setRightSidebarCollapsed(!isRightSidebarCollapsed(), true);
}

NS::ActionHandler QVSidebarController::actionHandler(const QString& action)
{
    if (action == u"toggleLeftSidebar:")
        return [this](const NS::ObjectRef& sender) { toggleLeftSidebar(sender); };
    if (action == u"toggleRightSidebar:")
        return [this](const NS::ObjectRef& sender) { toggleRightSidebar(sender); };
    return NS::Responder::actionHandler(action);
}

void QVSidebarController::setSidebarCollapsed(const Ref<NS::View>& sidebar, bool collapsed)
{
    const bool left = sidebar == m_leftView;
    const Rect s = m_splitView->frame();
    Rect wider = s;
    wider.size.width += sidebar->frame().size.width;
    if (left)
        wider.origin.x -= sidebar->frame().size.width;
    Rect end;
    m_collapsing = collapsed;
    if (collapsed) {
        end = wider;
    } else {
        sidebar->setHidden(false);
        applyUserDefaultsWidth(*sidebar, left ? minLeftSidebarWidth() : minRightSidebarWidth());
        // Recomputed with the stored width: the sidebar is laid out outside the visible area.
        wider = s;
        wider.size.width += sidebar->frame().size.width;
        if (left)
            wider.origin.x -= sidebar->frame().size.width;
        m_splitView->setFrame(wider);
        end = s;
    }
    auto slide = std::make_shared<Slide>(*this, m_splitView, end);
    (left ? m_leftAnimation : m_rightAnimation) = slide;
    slide->start(slide);
}

void QVSidebarController::slideDidEnd(Slide* slide)
{
    auto keep = self();
    const bool left = m_leftAnimation.get() == slide;
    if (m_collapsing && m_splitView && m_splitView->superview()) {
        const Rect b = m_splitView->superview()->bounds();
        Rect f = m_splitView->frame();
        if (!left) {
            m_rightView->setHidden(true);
            f.size.width = b.origin.x + b.size.width - f.origin.x;
            m_splitView->setFrame(f);
        } else {
            f.size.width = f.origin.x + f.size.width;
            f.origin.x = b.origin.x;
            m_splitView->setFrame(f);
            m_leftView->setHidden(true);
            Rect content = m_contentView->frame();
            content.origin.x = m_splitView->frame().origin.x;
            content.size.width += m_leftView->frame().size.width + m_splitView->dividerThickness();
            m_contentView->setFrame(content);
        }
    }
    auto ended = std::move(left ? m_leftAnimation : m_rightAnimation);
    (void)ended;
}
