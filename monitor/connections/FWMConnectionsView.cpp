#include "FWMConnectionsView.h"
#include "FWMAccessibleConnectionsList.h"

#include "appkit/AccessibleView.h"

#include "FWMConnectionSet.h"
#include "FWMDataModel.h"
#include "FWMLineDescription.h"
#include "FWMRunLoopPerformer.h"
#include "FWMSummaryConnection.h"

#include "QVEventExtensions.h"

#include "appkit/Application.h"
#include "appkit/Document.h"
#include "appkit/Menu.h"
#include "appkit/Pasteboard.h"
#include "appkit/TrackingArea.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "quartzcore/MediaTimingFunction.h"

#include "appkit/GraphicsContext.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <unordered_set>

NS_DEFINE_CLASS(FWMConnectionLine, 0)
NS_DEFINE_CLASS(FWMConnectionsView, 0)
NS_DEFINE_CLASS(FWMFlippedView, 0)
NS_DEFINE_CLASS(FWMScroller, 0)
NS_PROPERTIES(FWMConnectionsView, NS::unorderedToMany("selection", &FWMConnectionsView::selectionValue))

namespace {

constexpr double kListLineHeight = FWMConnectionLineLayer::lineHeight();
constexpr double kListAnimationDuration = 0.5;

QPointF listPositionForIndex(int32_t index) { return QPointF(0, 1 - kListLineHeight * index); }

NS::Ref<CA::MediaTimingFunction> listEaseInEaseOut()
{
    return CA::MediaTimingFunction::functionWithName(CA::kCAMediaTimingFunctionEaseInEaseOut);
}

void listBeep()
{
    if (auto app = NS::Application::sharedApplicationIfExists())
        app->beep();
}

} // namespace

// --- FWMConnectionLine ---------------------------------------------------------------------------------------

FWMConnectionLine::FWMConnectionLine(NS::Ref<FWMSummaryConnection> modelObject)
    : m_modelObject(std::move(modelObject))
{
}

FWMConnectionLine::~FWMConnectionLine() { makeDormant(); }

void FWMConnectionLine::setTargetLineIndex(int32_t index, FWMConnectionsView* view)
{
    if (index == m_targetLineIndex)
        return;
    m_targetLineIndex = index;
    if (view)
        view->setLine(this, index != m_lineIndex);
}

void FWMConnectionLine::makeActiveInView(FWMConnectionsView* view)
{
    if (m_layer || !view)
        return;
    m_layer = NS::make<FWMConnectionLineLayer>();
    m_layer->setContentsScale(view->listLayer()->contentsScale());
    m_layer->setBounds(QRectF(0, 0, view->listLayer()->bounds().width(), kListLineHeight + 1));
    m_layer->setLineIndex(m_lineIndex);
    m_layer->setSelected(view->isSelected(this));
    m_layer->setDisplayMode(view->displayMode());
    view->m_listLayer->addSublayer(m_layer);
    if (auto* controller = view->controller())
        controller->updateLine(this);
}

void FWMConnectionLine::makeDormant()
{
    if (!m_layer)
        return;
    m_layer->removeFromSuperlayer();
    m_layer = nullptr;
}

std::optional<NS::Date> FWMConnectionLine::lastActivityDate() const
{
    return m_modelObject ? m_modelObject->lastActivityDate() : std::nullopt;
}
int64_t FWMConnectionLine::totalTrafficSummary() const { return m_modelObject ? m_modelObject->totalTrafficSummary() : 0; }
QString FWMConnectionLine::displayedProcessName() const
{
    return m_modelObject ? m_modelObject->displayedProcessName() : QString();
}
QString FWMConnectionLine::displayedPeerName() const
{
    return m_modelObject ? m_modelObject->displayedPeerName() : QString();
}
bool FWMConnectionLine::isPlaceholder() const { return m_modelObject && m_modelObject->isPlaceholder(); }

bool FWMConnectionLine::isEqual(const NS::Object* other) const
{
    return m_modelObject ? m_modelObject->isEqual(other) : other == nullptr;
}

QString FWMConnectionLine::description() const
{
    return NS::format(QStringLiteral("FWMConnectionLine %p: lineIndex=%d targetLineIndex=%d haveLayer=%d\n  modelObject=%@"),
                      this, m_lineIndex, m_targetLineIndex, int(bool(m_layer)), m_modelObject);
}

// --- FWMFlippedView and FWMScroller ------------------------------------------------------------------------

NS::View* FWMFlippedView::listOwner() const
{
    NS::View* view = superview();
    while (view && (dynamic_cast<NS::ClipView*>(view) || dynamic_cast<NS::ScrollView*>(view)))
        view = view->superview();
    return view;
}

NS::Ref<NS::Menu> FWMFlippedView::menuForEvent(const NS::Ref<NS::Event>& event)
{
    NS::View* owner = listOwner();
    return owner ? owner->menuForEvent(event) : nullptr;
}

void FWMFlippedView::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (NS::View* owner = listOwner())
        owner->mouseDown(event);
}

void FWMScroller::drawKnobSlotInRect(const NS::Rect& slotRect, bool)
{
    auto* painter = NS::GraphicsContext::currentPainter();
    if (!painter)
        return;
    const QRectF r(slotRect.x(), slotRect.y(), slotRect.width(), slotRect.height());
    const auto white = [](int level) { return QColor(level, level, level); };
    painter->fillRect(QRectF(r.x(), r.y(), 1, r.height()), white(67));
    // Dark towards the list, lighter in the middle, a little darker at the outer edge.
    const double rest = r.width() - 1;
    const double first = std::round(0.6 * rest);
    QLinearGradient left(QPointF(r.x() + 1, 0), QPointF(r.x() + 1 + first, 0));
    left.setColorAt(0, white(40));
    left.setColorAt(1, white(67));
    painter->fillRect(QRectF(r.x() + 1, r.y(), first, r.height()), left);
    QLinearGradient right(QPointF(r.x() + 1 + first, 0), QPointF(r.right(), 0));
    right.setColorAt(0, white(67));
    right.setColorAt(1, white(57));
    painter->fillRect(QRectF(r.x() + 1 + first, r.y(), rest - first, r.height()), right);
}

void FWMScroller::drawKnob()
{
    auto* painter = NS::GraphicsContext::currentPainter();
    if (!painter)
        return;
    const NS::Rect knob = rectForPart(NS::ScrollerPart::Knob);
    const QRectF r(knob.x() + 2, knob.y(), knob.width() - 3, knob.height());
    if (r.width() <= 0 || r.height() <= 0)
        return;
    QPainterPath path;
    path.addRoundedRect(r, r.width() / 2, r.width() / 2);
    QLinearGradient gradient(QPointF(r.x(), 0), QPointF(r.x() + r.width() * 2 / 3, 0));
    gradient.setColorAt(0, QColor(111, 111, 111));
    gradient.setColorAt(1, QColor(124, 124, 124));
    gradient.setSpread(QGradient::PadSpread);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->fillPath(path, gradient);
    painter->restore();
}

// --- FWMConnectionsView: set-up and layout -----------------------------------------------------------------

FWMConnectionsView::FWMConnectionsView()
    : FWMConnectionsView(NS::makeRect(0, 0, 400, 300))
{
}

FWMConnectionsView::FWMConnectionsView(const NS::Rect& frame)
    : NS::View(frame)
{
    initScrollView();
    initLayers();
}

FWMConnectionsView::~FWMConnectionsView()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_trackingArea)
        removeTrackingArea(m_trackingArea);
    for (auto& line : m_lines)
        if (line)
            line->makeDormant();
}

void FWMConnectionsView::initScrollView()
{
    const NS::Rect b = bounds();
    m_scrollView = NS::make<NS::ScrollView>(
        NS::makeRect(b.origin.x, b.origin.y + 1, b.size.width, std::max(0.0, b.size.height - 1)));
    m_scrollView->setDrawsBackground(false);
    m_scrollView->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewHeightSizable);
    m_scrollView->contentView()->setCopiesOnScroll(false);
    auto scroller = NS::make<FWMScroller>(NS::makeRect(0, 0, kScrollerWidth, 100));
    scroller->setControlSize(NS::ControlSize::Small);
    m_scrollView->setVerticalScroller(scroller);
    // The scroller shows only while the lines do not fit.
    m_scrollView->setHasVerticalScroller(false);
    m_documentView = NS::make<FWMFlippedView>(NS::makeRect(0, 0, b.size.width, minimumLineCount() * kListLineHeight));
    m_documentView->setAutoresizingMask(NS::ViewWidthSizable);
    m_scrollView->setDocumentView(m_documentView);
    addSubview(m_scrollView);
    // Scrolling moves the list layer (and so which lines have layers) without animation.
    auto clip = m_scrollView->contentView();
    clip->setPostsBoundsChangedNotifications(true);
    NS::NotificationCenter::defaultCenter().addObserver(this, NS::ViewBoundsDidChangeNotification, clip.get(),
                                                        [this](const NS::Notification&) { updateListLayer(false); });
}

void FWMConnectionsView::initLayers()
{
    // Implicit animations are off on the root and list layers: only the explicit moves animate.
    QMap<QString, NS::Ref<CA::Animation>> actions;
    for (const char* key : {"zPosition", "sublayers", "position", "bounds", "transform", "sublayerTransform"})
        actions.insert(QString::fromLatin1(key), nullptr);
    m_rootLayer = NS::make<FWMHiDPILayer>();
    m_rootLayer->setName(QStringLiteral("connectionsViewRootLayer"));
    m_rootLayer->setActions(actions);
    m_rootLayer->setAnchorPoint(QPointF(0, 0));
    m_rootLayer->setBounds(QRectF(0, 0, bounds().width(), bounds().height()));
    m_listLayer = NS::make<FWMHiDPILayer>();
    m_listLayer->setActions(actions);
    m_listLayer->setAutoresizingMask(CA::kCALayerWidthSizable | CA::kCALayerMinYMargin);
    m_listLayer->setMasksToBounds(true);
    m_listLayer->setBackgroundColor(FWMConnectionLineLayer::backgroundColor());
    m_listLayer->setAnchorPoint(QPointF(0, 1));
    m_listLayer->setBounds(QRectF(0, 0, bounds().width(), 0));
    m_listLayer->setPosition(QPointF(0, bounds().height()));
    m_rootLayer->addSublayer(m_listLayer);
    setLayer(m_rootLayer);
    setWantsLayer(true);
    updateListLayer(false);
}

void FWMConnectionsView::setFrameSize(const NS::Size& size)
{
    NS::View::setFrameSize(size);
    m_scrollView->setFrame(NS::makeRect(0, 1, size.width, std::max(0.0, size.height - 1)));
    m_rootLayer->setBounds(QRectF(0, 0, size.width, size.height));
    m_listLayer->setPosition(QPointF(0, size.height));
    updateListLayer(false);
}

void FWMConnectionsView::updateTrackingAreas()
{
    if (m_trackingArea)
        removeTrackingArea(m_trackingArea);
    m_trackingArea = NS::make<NS::TrackingArea>(bounds(),
                                                NS::TrackingMouseEnteredAndExited | NS::TrackingMouseMoved |
                                                    NS::TrackingActiveAlways,
                                                std::static_pointer_cast<NS::Responder>(self()));
    addTrackingArea(m_trackingArea);
}

double FWMConnectionsView::documentHeight() const
{
    return std::max(lineCount(), minimumLineCount()) * kListLineHeight - 1;
}

double FWMConnectionsView::scrollOffset() const { return m_scrollView->contentView()->bounds().origin.y; }

bool FWMConnectionsView::scrollerIsShown() const
{
    const auto scroller = m_scrollView->verticalScroller();
    return m_scrollView->hasVerticalScroller() && scroller && !scroller->isHidden();
}

void FWMConnectionsView::scrollToOffset(double y)
{
    auto clip = m_scrollView->contentView();
    clip->scrollToPoint(NS::makePoint(clip->bounds().origin.x, y));
}

void FWMConnectionsView::scrollWheel(const NS::Ref<NS::Event>& event)
{
    if (event)
        m_scrollView->scrollWheel(event);
}

void FWMConnectionsView::setScrollerShown(bool shown)
{
    if (m_scrollView->hasVerticalScroller() != shown)
        m_scrollView->setHasVerticalScroller(shown);
}

void FWMConnectionsView::updateListLayer(bool animate)
{
    if (m_updatingListLayer)
        return; // the document's new size scrolled the clip view: this pass lays out for the new place
    m_updatingListLayer = true;
    const double H = bounds().height(), W = bounds().width();
    // The document is as high as the lines (three at least); a shorter document moves the clip view back.
    const double docHeight = documentHeight();
    if (m_documentView->frame().size.width != W || m_documentView->frame().size.height != docHeight)
        m_documentView->setFrameSize(NS::Size{W, docHeight});
    const bool tall = docHeight > H;
    double width;
    if (animate) {
        width = m_listLayer->bounds().width();
    } else {
        setScrollerShown(tall);
        width = tall ? m_scrollView->documentVisibleRect().size.width : W;
    }
    const double y0 = scrollOffset();
    const QRectF newBounds(0, -(y0 + H), width, H);
    if (animate && newBounds == m_listLayer->bounds() && scrollerIsShown() != tall) {
        // Nothing to animate: the scroller and the width take their end state at once.
        animate = false;
        setScrollerShown(tall);
        width = tall ? m_scrollView->documentVisibleRect().size.width : W;
    }
    const QRectF finalBounds(0, -(y0 + H), width, H);
    if (finalBounds != m_listLayer->bounds()) {
        if (animate) {
            setScrollerShown(false);
            auto animation = CA::BasicAnimation::animationWithKeyPath(QStringLiteral("bounds"));
            animation->setFromValue(m_listLayer->presentationValueForKeyPath(QStringLiteral("bounds")));
            animation->setToValue(finalBounds);
            animation->setDuration(kListAnimationDuration);
            animation->setTimingFunction(listEaseInEaseOut());
            std::weak_ptr<FWMConnectionsView> weakView = std::static_pointer_cast<FWMConnectionsView>(self());
            animation->setCompletion([weakView](bool finished) {
                auto view = weakView.lock();
                if (!view || !finished)
                    return;
                const double height = view->bounds().height();
                const bool overflow = view->lineCount() * kListLineHeight - 1 > height;
                view->setScrollerShown(overflow);
                const double w = overflow ? view->m_scrollView->documentVisibleRect().size.width : view->bounds().width();
                QRectF b = view->m_listLayer->bounds();
                if (b.width() != w) {
                    b.setWidth(w);
                    view->m_listLayer->setBounds(b);
                }
            });
            m_listLayer->addAnimation(animation, QStringLiteral("bounds"));
        }
        m_listLayer->setBounds(finalBounds);
    }
    m_updatingListLayer = false;
    IndexRange visible;
    visible.location = std::max(0, int32_t(std::floor(y0 / kListLineHeight)));
    visible.length = int32_t(std::ceil((y0 + H) / kListLineHeight)) - visible.location;
    if (!(visible == m_visible)) {
        m_visible = visible;
        updateActiveLines();
    }
}

void FWMConnectionsView::updateActiveLines()
{
    const IndexRange active = activeIndexRange();
    for (int32_t i = 0; i < lineCount(); ++i) {
        FWMConnectionLine* line = m_lines[size_t(i)].get();
        if (!line)
            continue;
        if (active.contains(i))
            line->makeActiveInView(this);
        else
            line->makeDormant();
    }
}

FWMConnectionsView::IndexRange FWMConnectionsView::activeIndexRange() const
{
    const int32_t vl = m_visible.location, vn = m_visible.length, count = lineCount();
    const int32_t above = std::min(vl, vn);
    IndexRange r;
    r.location = vl - above;
    r.length = vn + above + std::max(0, std::min(count - vl - vn, vn));
    return r;
}

FWMConnectionLine* FWMConnectionsView::lineAtIndex(int32_t index) const
{
    if (index < 0 || index >= lineCount())
        return nullptr;
    return m_lines[size_t(index)].get();
}

void FWMConnectionsView::setLineCount(int32_t count)
{
    const int32_t old = lineCount();
    if (count == old)
        return;
    m_lines.resize(size_t(count));
    updateListLayer(!animationsAreDisabled());
    NS::NotificationCenter::defaultCenter().post(
        FWMConnectionsViewDidChangeLineCountNotification, this,
        QVariantMap{{QStringLiteral("oldLineCount"), old}, {QStringLiteral("newLineCount"), count}});
}

void FWMConnectionsView::setDisplayMode(int8_t mode)
{
    if (mode == m_displayMode)
        return;
    m_displayMode = mode;
    for (const auto& line : m_lines)
        if (line && line->connectionLineLayer())
            line->connectionLineLayer()->setDisplayMode(mode);
    for (const auto& [line, ref] : m_dirty)
        if (line->connectionLineLayer())
            line->connectionLineLayer()->setDisplayMode(mode);
}

// --- transactions -----------------------------------------------------------------------------------------

void FWMConnectionsView::commitTransaction()
{
    if (m_deferAnimationsCount <= 0)
        return;
    if (--m_deferAnimationsCount > 0)
        return;
    performPendingAnimations();
    m_disableAnimationsCount -= m_deferredEnableAnimationsCount;
    m_deferredEnableAnimationsCount = 0;
}

void FWMConnectionsView::enableAnimations()
{
    if (m_deferAnimationsCount > 0)
        ++m_deferredEnableAnimationsCount;
    else
        --m_disableAnimationsCount;
}

void FWMConnectionsView::setLine(FWMConnectionLine* line, bool dirty)
{
    if (!dirty) {
        m_dirty.erase(line);
        return;
    }
    m_dirty.emplace(line, std::static_pointer_cast<FWMConnectionLine>(line->self()));
    if (m_deferAnimationsCount == 0) {
        beginTransaction();
        std::weak_ptr<FWMConnectionsView> weakView = std::static_pointer_cast<FWMConnectionsView>(self());
        FWMPerformAfterRunLoop(self(), "commitTransaction", nullptr, [weakView] {
            if (auto view = weakView.lock())
                view->commitTransaction();
        }, false);
    }
}

// --- the animation pass -----------------------------------------------------------------------------------

void FWMConnectionsView::performPendingAnimations()
{
    if (m_dirty.empty())
        return;
    const int32_t oldCount = lineCount();
    std::vector<NS::Ref<FWMConnectionLine>> removals, moves, inserts, removedSelected;
    for (const auto& [line, ref] : m_dirty) {
        const int32_t index = line->lineIndex(), target = line->targetLineIndex();
        if (index != -1 && target == -1) {
            removals.push_back(ref);
            if (selectionStart() == line)
                m_selectionStart.reset();
            if (keyboardCursor() == line)
                m_keyboardCursor.reset();
            if (isSelected(line))
                removedSelected.push_back(ref);
        } else if (index != -1) {
            moves.push_back(ref);
            if (index < oldCount && !m_lines[size_t(index)])
                m_lines[size_t(index)] = ref;
        } else if (target != -1) {
            inserts.push_back(ref);
        }
    }
    const int32_t count = oldCount + int32_t(inserts.size()) - int32_t(removals.size());
    m_dirty.clear();
    if (!removedSelected.empty())
        changeSelection(Remove, removedSelected);

    std::vector<NS::Ref<FWMConnectionLine>> placed;
    try {
        placed.resize(size_t(std::max(count, 0)));
    } catch (const std::bad_alloc&) {
        NS::Exception::raise(QStringLiteral("NSMallocException"),
                             NS::format(QStringLiteral("Error allocating %d pointers for connection lines"), count));
    }
    const auto place = [&](const NS::Ref<FWMConnectionLine>& line) {
        const int32_t target = line->targetLineIndex();
        if (target == -1)
            return;
        if (target >= count) {
            NS::Log(QStringLiteral("target line index %d >= lineCount %d: %p"), target, count, line.get());
            return;
        }
        auto& slot = placed[size_t(target)];
        if (slot) {
            if (slot != line)
                NS::Log(QStringLiteral("duplicate target line index %d: %p vs %p"), target, slot.get(), line.get());
            return;
        }
        slot = line;
    };
    for (const auto& line : m_lines)
        if (line)
            place(line);
    for (const auto& line : inserts)
        place(line);

    std::sort(inserts.begin(), inserts.end(),
              [](const auto& a, const auto& b) { return a->targetLineIndex() < b->targetLineIndex(); });
    const auto byIndex = [](const auto& a, const auto& b) { return a->lineIndex() < b->lineIndex(); };
    std::sort(removals.begin(), removals.end(), byIndex);
    std::sort(moves.begin(), moves.end(), byIndex);

    const std::vector<NS::Ref<FWMConnectionLine>> old = m_lines;
    const IndexRange A0 = activeIndexRange();
    setLineCount(count);
    const IndexRange A1 = activeIndexRange();

    // Removals, in runs of consecutive indices; each run closes up towards the first surviving slot.
    for (size_t i = 0; i < removals.size();) {
        size_t j = i + 1;
        while (j < removals.size() && removals[j]->lineIndex() == removals[j - 1]->lineIndex() + 1)
            ++j;
        const int32_t k = removals[i]->lineIndex();
        int32_t reference = 0;
        if (k >= 1 && k <= oldCount) {
            const FWMConnectionLine* before = old[size_t(k - 1)].get();
            reference = count;
            const int32_t from = before && before->targetLineIndex() >= 0 ? before->targetLineIndex() + 1 : 0;
            for (int32_t p = from; p < count; ++p)
                if (placed[size_t(p)] && placed[size_t(p)]->lineIndex() != -1) {
                    reference = p;
                    break;
                }
        }
        std::vector<FWMConnectionLine*> run;
        for (size_t r = i; r < j; ++r)
            run.push_back(removals[r].get());
        animateRun(run, reference, AnimationType::Remove, A0, A1);
        for (auto* line : run)
            line->setLineIndex(line->targetLineIndex());
        i = j;
    }
    // Inserts, in runs of consecutive targets; each grows out of the place after its neighbour above.
    for (size_t i = 0; i < inserts.size();) {
        size_t j = i + 1;
        while (j < inserts.size() && inserts[j]->targetLineIndex() == inserts[j - 1]->targetLineIndex() + 1)
            ++j;
        const int32_t first = inserts[i]->targetLineIndex();
        int32_t reference = 0;
        if (first > 0 && first < count && placed[size_t(first - 1)])
            reference = placed[size_t(first - 1)]->lineIndex() + 1;
        if (reference < 0)
            reference = 0;
        std::vector<FWMConnectionLine*> run;
        for (size_t r = i; r < j; ++r)
            run.push_back(inserts[r].get());
        animateRun(run, reference, AnimationType::Insert, A0, A1);
        for (auto* line : run)
            line->setLineIndex(line->targetLineIndex());
        i = j;
    }
    // Moves, in runs of consecutive indices that move by the same distance.
    for (size_t i = 0; i < moves.size();) {
        const int32_t distance = moves[i]->targetLineIndex() - moves[i]->lineIndex();
        size_t j = i + 1;
        while (j < moves.size() && moves[j]->lineIndex() == moves[j - 1]->lineIndex() + 1 &&
               moves[j]->targetLineIndex() - moves[j]->lineIndex() == distance)
            ++j;
        std::vector<FWMConnectionLine*> run;
        for (size_t r = i; r < j; ++r)
            run.push_back(moves[r].get());
        animateRun(run, 0, AnimationType::Move, A0, A1);
        for (auto* line : run)
            line->setLineIndex(line->targetLineIndex());
        i = j;
    }
    m_lines = std::move(placed);
    // Slots that the pass did not touch but that came into the active range (the list got shorter under
    // the scroll position) get their layers.
    for (int32_t i = A1.location; i < A1.location + A1.length && i < lineCount(); ++i)
        if (auto* line = m_lines[size_t(i)].get(); line && !line->connectionLineLayer())
            line->makeActiveInView(this);
}

void FWMConnectionsView::animateRun(const std::vector<FWMConnectionLine*>& run, int32_t referenceIndex,
                                    AnimationType type, IndexRange oldActive, IndexRange newActive)
{
    bool haveZ = false;
    double z = 0;
    for (FWMConnectionLine* line : run) {
        int32_t from = 0, to = 0;
        bool animated = false;
        switch (type) {
        case AnimationType::Insert:
            line->setLineIndex(referenceIndex);
            from = referenceIndex;
            to = line->targetLineIndex();
            animated = newActive.contains(to);
            break;
        case AnimationType::Remove:
            from = line->lineIndex();
            to = referenceIndex;
            animated = oldActive.contains(from);
            break;
        case AnimationType::Move:
            from = line->lineIndex();
            to = line->targetLineIndex();
            animated = oldActive.contains(from) || newActive.contains(to);
            break;
        }
        if (!animated) {
            line->makeDormant();
            continue;
        }
        const bool created = !line->connectionLineLayer();
        if (created)
            line->makeActiveInView(this);
        else if (type != AnimationType::Remove && m_controller)
            m_controller->updateLine(line);
        FWMConnectionLineLayer* layer = line->connectionLineLayer();
        if (!layer)
            continue;
        if (animationsAreDisabled()) {
            if (type == AnimationType::Remove)
                line->makeDormant();
            else
                layer->setLineIndex(to);
            continue;
        }
        if (!haveZ) {
            const double jump = std::abs(to - from);
            const double l = double(run.size() + 1) - jump / (jump + 50);
            z = (1 - l / (l + 100)) * 1000 + 1;
            haveZ = true;
        }
        layer->setZPosition(z);
        auto position = CA::BasicAnimation::animationWithKeyPath(QStringLiteral("position"));
        if (created) {
            position->setFromValue(listPositionForIndex(from));
        } else {
            position->setFromValue(layer->presentationValueForKeyPath(QStringLiteral("position")));
        }
        layer->setLineIndex(to);
        position->setToValue(listPositionForIndex(to));
        position->setDuration(kListAnimationDuration);
        position->setTimingFunction(listEaseInEaseOut());
        std::weak_ptr<FWMConnectionsView> weakView = std::static_pointer_cast<FWMConnectionsView>(self());
        // The animation keeps its slot alive until it has ended.
        NS::Ref<FWMConnectionLine> slot = std::static_pointer_cast<FWMConnectionLine>(line->self());
        position->setCompletion([weakView, slot](bool finished) {
            if (auto view = weakView.lock())
                view->positionAnimationEnded(slot.get(), finished);
        });
        layer->addAnimation(position, QStringLiteral("position"));
        if (type == AnimationType::Move)
            continue;
        auto transform = CA::BasicAnimation::animationWithKeyPath(QStringLiteral("transform"));
        auto opacity = CA::BasicAnimation::animationWithKeyPath(QStringLiteral("opacity"));
        const CA::Transform3D flat = CA::Transform3D::makeScale(1, 0.01, 1);
        if (type == AnimationType::Insert) {
            transform->setFromValue(QVariant::fromValue(flat));
            transform->setToValue(QVariant::fromValue(layer->transform()));
            opacity->setFromValue(0.1);
            opacity->setToValue(layer->opacity());
        } else {
            transform->setFromValue(layer->presentationValueForKeyPath(QStringLiteral("transform")));
            transform->setToValue(QVariant::fromValue(flat));
            opacity->setFromValue(layer->presentationValueForKeyPath(QStringLiteral("opacity")));
            opacity->setToValue(0.1);
            for (auto* a : {transform.get(), opacity.get()}) {
                a->setFillMode(CA::kCAFillModeForwards);
                a->setRemovedOnCompletion(false);
            }
        }
        for (auto* a : {transform.get(), opacity.get()}) {
            a->setDuration(kListAnimationDuration);
            a->setTimingFunction(listEaseInEaseOut());
        }
        layer->addAnimation(transform, QStringLiteral("transform"));
        layer->addAnimation(opacity, QStringLiteral("opacity"));
    }
}

void FWMConnectionsView::positionAnimationEnded(FWMConnectionLine* line, bool finished)
{
    if (!finished || !line)
        return;
    if (!activeIndexRange().contains(line->lineIndex()) || line->lineIndex() == -1)
        line->makeDormant();
    else if (auto* layer = line->connectionLineLayer())
        layer->setZPosition(0);
}

void FWMConnectionsView::scrollLineToVisible(FWMConnectionLine* line)
{
    if (!line || line->lineIndex() < 0)
        return;
    const int32_t i = line->lineIndex();
    const QRectF rect(1, -(i + 1) * kListLineHeight, 1, kListLineHeight);
    if (m_listLayer->bounds().contains(rect))
        return;
    const double H = bounds().height();
    const double top = -m_listLayer->bounds().y() - H; // the scroll offset the layer shows
    const double y = (i + 1) * kListLineHeight > top + H ? (i + 1) * kListLineHeight - H : i * kListLineHeight;
    // The clip view keeps the point inside the document and the scroll view's scroller follows.
    m_scrollView->contentView()->scrollToPoint(NS::makePoint(0, y));
}

NS::View* FWMConnectionsView::hitTest(const NS::Point& point)
{
    const NS::Point local = superview() ? convertPointFromView(point, superview()) : point;
    if (local.y < 3 || local.y > bounds().height() - 3)
        return nullptr;
    return NS::View::hitTest(point);
}

// --- selection ----------------------------------------------------------------------------------------------

std::vector<NS::Ref<FWMConnectionLine>> FWMConnectionsView::selection() const
{
    std::vector<NS::Ref<FWMConnectionLine>> lines;
    lines.reserve(m_selection.size());
    for (const auto& [line, ref] : m_selection)
        lines.push_back(ref);
    return lines;
}

QVariantList FWMConnectionsView::selectionValue() const { return variantList(selection()); }

QVariantList FWMConnectionsView::variantList(const std::vector<NS::Ref<FWMConnectionLine>>& lines) const
{
    QVariantList list;
    list.reserve(qsizetype(lines.size()));
    for (const auto& line : lines)
        list.append(QVariant::fromValue(NS::ObjectRef(line)));
    return list;
}

void FWMConnectionsView::changeSelection(ChangeMode mode, const std::vector<NS::Ref<FWMConnectionLine>>& lines)
{
    const QString key = QStringLiteral("selection");
    if (mode == Add || mode == Remove) {
        const auto mutation = mode == Add ? NS::KeyValueSetMutation::Union : NS::KeyValueSetMutation::Minus;
        const QVariantList objects = variantList(lines);
        willChangeValueForKey(key, mutation, objects);
        for (const auto& line : lines) {
            if (auto* layer = line->connectionLineLayer())
                layer->setSelected(mode == Add);
            if (mode == Add)
                m_selection.emplace(line.get(), line);
            else
                m_selection.erase(line.get());
        }
        didChangeValueForKey(key, mutation, objects);
        NS::detail::accessibleSelectionDidChange(this);
        return;
    }
    std::unordered_set<FWMConnectionLine*> incoming;
    for (const auto& line : lines)
        incoming.insert(line.get());
    if (lines.size() > 9) {
        std::vector<NS::Ref<FWMConnectionLine>> leaving, joining;
        for (const auto& [line, ref] : m_selection)
            if (!incoming.count(line))
                leaving.push_back(ref);
        for (const auto& line : lines)
            if (!m_selection.count(line.get()))
                joining.push_back(line);
        if (!leaving.empty())
            changeSelection(Remove, leaving);
        if (!joining.empty())
            changeSelection(Add, joining);
        return;
    }
    const QVariantList objects = variantList(lines);
    willChangeValueForKey(key, NS::KeyValueSetMutation::Set, objects);
    for (const auto& [line, ref] : m_selection)
        if (!incoming.count(line))
            if (auto* layer = line->connectionLineLayer())
                layer->setSelected(false);
    decltype(m_selection) replaced;
    for (const auto& line : lines) {
        if (auto* layer = line->connectionLineLayer())
            layer->setSelected(true);
        replaced.emplace(line.get(), line);
    }
    m_selection = std::move(replaced);
    didChangeValueForKey(key, NS::KeyValueSetMutation::Set, objects);
    NS::detail::accessibleSelectionDidChange(this);
}

void FWMConnectionsView::performSelectionWithLine(FWMConnectionLine* line, int mode)
{
    if (!line)
        return;
    const auto ref = std::static_pointer_cast<FWMConnectionLine>(line->self());
    switch (mode) {
    case 0:
    case 1:
        m_selectionStart = ref;
        m_keyboardCursor = ref;
        changeSelection(Replace, {ref});
        break;
    case 2:
        if (m_selection.empty()) {
            m_selectionStart = ref;
            m_keyboardCursor = ref;
        }
        changeSelection(isSelected(line) ? Remove : Add, {ref});
        break;
    case 3:
        if (!selectionStart()) {
            m_selectionStart = ref;
            m_keyboardCursor = ref;
        }
        changeSelection(Replace, linesFromStartLineIndex(selectionStart()->lineIndex(), line->lineIndex()));
        break;
    default:
        break;
    }
}

void FWMConnectionsView::selectLineWithIndex(int32_t index, int mode)
{
    FWMConnectionLine* line = lineAtIndex(index);
    if (!line)
        return;
    m_keyboardCursor = std::static_pointer_cast<FWMConnectionLine>(line->self());
    performSelectionWithLine(line, mode);
    scrollLineToVisible(line);
}

std::vector<NS::Ref<FWMConnectionLine>> FWMConnectionsView::linesFromStartLineIndex(int32_t start, int32_t end) const
{
    if (start > end)
        std::swap(start, end);
    start = std::max(start, 0);
    end = std::min(end, lineCount() - 1);
    std::vector<NS::Ref<FWMConnectionLine>> lines;
    for (int32_t i = start; i <= end; ++i) {
        if (const auto& line = m_lines[size_t(i)])
            lines.push_back(line);
        else
            NS::Log(QStringLiteral("line at index %ld of %d is nil"), long(i), lineCount());
    }
    return lines;
}

void FWMConnectionsView::selectAll()
{
    std::vector<NS::Ref<FWMConnectionLine>> all;
    for (const auto& line : m_lines)
        if (line)
            all.push_back(line);
    changeSelection(Replace, all);
}

void FWMConnectionsView::deselectAll()
{
    m_selectionStart.reset();
    m_keyboardCursor.reset();
    changeSelection(Replace, {});
}

// --- mouse and keys -----------------------------------------------------------------------------------------

FWMConnectionLine* FWMConnectionsView::lineAtPoint(const NS::Point& pointInView, int* zone) const
{
    const QPointF p(pointInView.x, pointInView.y - bounds().height() - scrollOffset());
    FWMConnectionLine* best = nullptr;
    double bestZ = 0;
    NS::Ref<CA::Layer> bestPresentation;
    for (int32_t i = 0; i < lineCount(); ++i) {
        FWMConnectionLine* line = m_lines[size_t(i)].get();
        if (!line || !line->connectionLineLayer())
            continue;
        auto presentation = line->connectionLineLayer()->presentationLayer();
        if (!presentation->frame().contains(p))
            continue;
        if (!best || presentation->zPosition() >= bestZ) {
            best = line;
            bestZ = presentation->zPosition();
            bestPresentation = presentation;
        }
    }
    if (best && zone) {
        const QRectF frame = bestPresentation->frame();
        const QPointF local = p - frame.topLeft() + bestPresentation->bounds().topLeft();
        *zone = best->connectionLineLayer()->zoneForRelativePoint(local);
    }
    return best;
}

FWMConnectionLine* FWMConnectionsView::lineForEvent(const NS::Ref<NS::Event>& event, int* zone) const
{
    if (!event)
        return nullptr;
    const NS::Point local = convertPointFromView(event->locationInWindow(), nullptr);
    return lineAtPoint(local, zone);
}

NS::Ref<NS::Event> FWMConnectionsView::nextEvent()
{
    if (m_nextEvent)
        return m_nextEvent();
    auto app = NS::Application::sharedApplicationIfExists();
    if (!app)
        return nullptr;
    return app->nextEventMatchingMask(NS::EventMaskBits::LeftMouseDragged | NS::EventMaskBits::LeftMouseUp,
                                      NS::Date::distantFuture(), QStringLiteral("NSEventTrackingRunLoopMode"), true);
}

void FWMConnectionsView::sendEvent(const NS::Ref<NS::Event>& event, int type, FWMConnectionLine* line)
{
    if (!m_controller || !line)
        return;
    auto menu = m_controller->userEvent(event, type, line);
    if (menu && type == FWMLineEventPeerNamesMenu) {
        const NS::Point at = event ? convertPointFromView(event->locationInWindow(), nullptr) : NS::Point{};
        if (m_presentMenu)
            m_presentMenu(menu, at);
        else
            menu->popUpMenuPositioningItem(nullptr, at, this);
    }
}

void FWMConnectionsView::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (!event)
        return;
    if (event->clickCount() == 2) {
        if (window() && window()->windowController())
            window()->windowController()->tryToPerform(QStringLiteral("showInspector:"), self());
        return;
    }
    if (event->clickCount() > 2)
        return;
    const uint64_t flags = event->modifierFlags();
    int zone = 0;
    FWMConnectionLine* clicked = lineForEvent(event, &zone);
    if (flags & NS::EventModifierFlagShift) {
        if (lineCount() == 0)
            return;
        if (!selectionStart())
            if (auto* first = lineAtIndex(0))
                m_selectionStart = std::static_pointer_cast<FWMConnectionLine>(first->self());
        if (clicked && selectionStart()) {
            changeSelection(Replace, linesFromStartLineIndex(selectionStart()->lineIndex(), clicked->lineIndex()));
            m_keyboardCursor = std::static_pointer_cast<FWMConnectionLine>(clicked->self());
        }
        return;
    }
    if (flags & NS::EventModifierFlagCommand) {
        if (clicked) {
            const auto ref = std::static_pointer_cast<FWMConnectionLine>(clicked->self());
            changeSelection(isSelected(clicked) ? Remove : Add, {ref});
        }
        return;
    }
    if (window())
        window()->makeFirstResponder(this);
    if (!clicked)
        return;
    const auto clickedRef = std::static_pointer_cast<FWMConnectionLine>(clicked->self());
    m_selectionStart = clickedRef;
    changeSelection(Replace, {clickedRef});
    // Track the drag until the button goes up; the range runs from the clicked line to the last one hit.
    const int32_t anchor = clicked->lineIndex();
    int32_t end = anchor;
    NS::Ref<FWMConnectionLine> lastHit = clickedRef;
    for (;;) {
        auto next = nextEvent();
        if (!next)
            break;
        const NS::Point local = convertPointFromView(next->locationInWindow(), nullptr);
        if (auto* hit = lineAtPoint(local)) {
            end = hit->lineIndex();
            lastHit = std::static_pointer_cast<FWMConnectionLine>(hit->self());
        } else if (local.y < 0) {
            end = std::min(m_visible.location + m_visible.length, lineCount() - 1);
        } else if (local.y > bounds().height()) {
            end = std::max(m_visible.location - 1, 0);
        }
        if (auto* endLine = lineAtIndex(end))
            scrollLineToVisible(endLine);
        changeSelection(Replace, linesFromStartLineIndex(anchor, end));
        if (next->type() == NS::EventType::LeftMouseUp)
            break;
    }
    const bool single = end == anchor;
    m_keyboardCursor = single ? clickedRef : lastHit;
    if (!single)
        return;
    if (zone == 1) {
        changeSelection(Replace, {clickedRef});
        sendEvent(event, FWMLineEventPeerNamesMenu, clicked);
    } else if (zone == 2) {
        sendEvent(event, FWMLineEventToggle, clicked);
    }
}

NS::Ref<NS::Menu> FWMConnectionsView::menuForEvent(const NS::Ref<NS::Event>& event)
{
    if (window())
        window()->makeFirstResponder(this);
    FWMConnectionLine* line = lineForEvent(event, nullptr);
    if (!line || !m_controller)
        return nullptr;
    changeSelection(Replace, {std::static_pointer_cast<FWMConnectionLine>(line->self())});
    return m_controller->userEvent(event, FWMLineEventContextMenu, line);
}

void FWMConnectionsView::mouseMoved(const NS::Ref<NS::Event>& event)
{
    int zone = 0;
    FWMConnectionLine* line = lineForEvent(event, &zone);
    setMouseOverLine(line, line ? zone : 0);
}

void FWMConnectionsView::mouseExited(const NS::Ref<NS::Event>&) { setMouseOverLine(nullptr, 0); }

void FWMConnectionsView::setMouseOverLine(FWMConnectionLine* line, int zone)
{
    if (line == m_mouseOverLine.get() && zone == m_mouseOverZone)
        return;
    if (m_mouseOverLine)
        if (auto* layer = m_mouseOverLine->connectionLineLayer()) {
            if (m_mouseOverZone == 2)
                layer->setSummaryHighlighted(false);
            else if (m_mouseOverZone == 1)
                layer->setPeerHighlighted(false);
        }
    m_mouseOverLine = line ? std::static_pointer_cast<FWMConnectionLine>(line->self()) : nullptr;
    m_mouseOverZone = zone;
    if (line)
        if (auto* layer = line->connectionLineLayer()) {
            if (zone == 2)
                layer->setSummaryHighlighted(true);
            else if (zone == 1)
                layer->setPeerHighlighted(true);
        }
}

void FWMConnectionsView::keyDown(const NS::Ref<NS::Event>& event)
{
    if (!event)
        return;
    const char16_t key = QVEventExtensions::characterCode(*event);
    const bool shift = event->modifierFlags() & NS::EventModifierFlagShift;
    FWMConnectionLine* only = m_selection.size() == 1 ? m_selection.begin()->first : nullptr;
    switch (key) {
    case 3:
    case 13:
    case 32:
        sendEvent(event, FWMLineEventToggle, only);
        break;
    case 0xF703:
        sendEvent(event, FWMLineEventExpand, only);
        break;
    case 0xF702:
        sendEvent(event, FWMLineEventCollapse, only);
        break;
    case 0xF700:
        if (auto* cursor = keyboardCursor(); cursor && cursor->lineIndex() > 0)
            selectLineWithIndex(cursor->lineIndex() - 1, shift ? 3 : 0);
        break;
    case 0xF701: {
        const int32_t c = keyboardCursor() ? keyboardCursor()->lineIndex() : -1;
        if (c < lineCount() - 1)
            selectLineWithIndex(c + 1, shift ? 3 : 0);
        break;
    }
    default:
        break;
    }
}

NS::ActionHandler FWMConnectionsView::actionHandler(const QString& action)
{
    if (action == QLatin1String("copy:"))
        return [this](const NS::ObjectRef&) { copy(); };
    if (action == QLatin1String("delete:"))
        return [this](const NS::ObjectRef&) { deleteSelection(); };
    if (action == QLatin1String("selectAll:"))
        return [this](const NS::ObjectRef&) { selectAll(); };
    if (action == QLatin1String("deselectAll:"))
        return [this](const NS::ObjectRef&) { deselectAll(); };
    return NS::View::actionHandler(action);
}

// --- copy and delete ----------------------------------------------------------------------------------------

NS::AccessibleView* FWMConnectionsView::makeAccessibleElement() { return new FWMAccessibleConnectionsList(this); }

void FWMConnectionsView::copy()
{
    if (m_selection.empty()) {
        listBeep();
        return;
    }
    auto lines = selection();
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a->lineIndex() < b->lineIndex(); });
    QStringList texts;
    FWMProcessGroup* previous = nullptr;
    for (const auto& line : lines) {
        const auto& model = line->modelObject();
        if (!model)
            continue;
        texts.append(FWMLineDescription(*model, previous));
        previous = model->processGroup().get();
    }
    const QString text = texts.join(QLatin1Char('\n'));
    if (text.isEmpty())
        return;
    auto pasteboard = NS::Pasteboard::generalPasteboard();
    pasteboard->clearContents();
    pasteboard->setStringForType(text, NS::PasteboardTypeString);
}

namespace {

void listCollectLogicalConnections(FWMConnection* object, FWMConnectionSet* logical,
                               std::vector<NS::Ref<FWMConnection>>& out, std::unordered_set<FWMConnection*>& seen)
{
    if (!object)
        return;
    if (object->connectionSet() == logical) {
        if (seen.insert(object).second)
            out.push_back(std::static_pointer_cast<FWMConnection>(object->self()));
        return;
    }
    if (auto* summary = dynamic_cast<FWMSummaryConnection*>(object))
        for (const auto& detail : summary->details())
            listCollectLogicalConnections(detail.get(), logical, out, seen);
}

} // namespace

void FWMConnectionsView::deleteSelection()
{
    FWMDataModel* model = m_controller ? m_controller->listDataModel() : nullptr;
    std::vector<NS::Ref<FWMConnection>> doomed;
    std::unordered_set<FWMConnection*> seen;
    int32_t last = -1;
    if (model)
        for (const auto& [line, ref] : m_selection) {
            listCollectLogicalConnections(line->modelObject().get(), model->logicalConnections().get(), doomed, seen);
            last = std::max(last, line->lineIndex());
        }
    if (doomed.empty()) {
        listBeep();
        return;
    }
    if (auto* after = lineAtIndex(last + 1))
        performSelectionWithLine(after, 1);
    for (const auto& connection : doomed)
        model->logicalConnections()->removeConnection(connection.get());
    if (!model->isLiveModel() && window() && window()->windowController())
        if (auto document = window()->windowController()->document())
            document->updateChangeCount(NS::DocumentChangeType::ChangeReadOtherContents);
}
