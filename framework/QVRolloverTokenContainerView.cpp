#include "QVRolloverTokenContainerView.h"

#include "QVRolloverToken.h"
#include "QVRolloverTokenCell.h"
#include "QVRolloverTokenContainerViewManager.h"

#include "appkit/GraphicsContext.h"
#include "appkit/Window.h"
#include "foundation/Exception.h"

#include <algorithm>
#include <cmath>

using NS::Ref;

NS_DEFINE_CLASS(QVRolloverTokenContainerView, 0)

namespace {

bool contains(const NS::Rect& r, const NS::Point& p)
{
    return p.x >= r.origin.x && p.x < NSMaxX(r) && p.y >= r.origin.y && p.y < NSMaxY(r);
}

template <class Table> void eraseToken(Table& table, const QVRolloverToken* token)
{
    table.erase(std::remove_if(table.begin(), table.end(), [&](const auto& e) { return e.first == token; }), table.end());
}

template <class Table> bool hasToken(const Table& table, const QVRolloverToken* token)
{
    return std::any_of(table.begin(), table.end(), [&](const auto& e) { return e.first == token; });
}

} // namespace

QVRolloverTokenContainerView::QVRolloverTokenContainerView()
{
    NS::Exception::raise(QStringLiteral("InvalidInitalizierCalled"), QStringLiteral("Calling default initalizier is not allowed"));
}

QVRolloverTokenContainerView::QVRolloverTokenContainerView(const NS::Rect& frame) : NS::View(frame) { setUp(); }

void QVRolloverTokenContainerView::setUp()
{
    m_maxTokenHeight = 20;
    m_bucketHeight = 60;
    initBucketStorage(true);
    QVRolloverTokenContainerViewManager::sharedInstance()->addContainerView(this);
}

QVRolloverTokenContainerView::~QVRolloverTokenContainerView()
{
    QVRolloverTokenContainerViewManager::sharedInstance()->removeContainerView(this);
}

void QVRolloverTokenContainerView::setFrame(const NS::Rect& newFrame)
{
    const NS::Size old = frame().size;
    NS::View::setFrame(newFrame);
    initBucketStorage(!(old == newFrame.size));
}

// --- tokens ---------------------------------------------------------------------------------------------------

void QVRolloverTokenContainerView::addToken(QVRolloverToken* token)
{
    if (!token || hasToken(m_tokenStorage, token))
        return;
    m_tokenStorage.emplace_back(token, std::static_pointer_cast<QVRolloverToken>(token->weak_from_this().lock()));
}

void QVRolloverTokenContainerView::removeToken(QVRolloverToken* token)
{
    if (!token)
        return;
    if (m_hovered == token) {
        m_hovered = nullptr;
        setNeedsDisplay(true);
    }
    removeTokenSegementsForTracking(token);
    eraseToken(m_tokenStorage, token);
}

void QVRolloverTokenContainerView::didUpdateTokenCellClass(QVRolloverToken* token)
{
    const NS::ClassInfo* cls = token ? token->tokenViewClass() : nullptr;
    if (!cls || m_tokenClassCellMap.contains(cls->name))
        return;
    if (auto cell = std::dynamic_pointer_cast<QVRolloverTokenCell>(NS::ClassRegistry::instantiate(cls->name)))
        m_tokenClassCellMap.insert(cls->name, cell);
}

void QVRolloverTokenContainerView::willUpdateSegments(QVRolloverToken* token) { removeTokenSegementsForTracking(token); }

void QVRolloverTokenContainerView::didUpdateSegments(QVRolloverToken* token) { addTokenSegementsForTracking(token); }

Ref<QVRolloverTokenCell> QVRolloverTokenContainerView::cellForToken(const QVRolloverToken* token) const
{
    if (!token || !token->tokenViewClass())
        return nullptr;
    return m_tokenClassCellMap.value(token->tokenViewClass()->name);
}

std::vector<Ref<QVRolloverToken>> QVRolloverTokenContainerView::tokens() const
{
    std::vector<Ref<QVRolloverToken>> out;
    for (const auto& [raw, weak] : m_tokenStorage)
        if (auto t = weak.lock())
            out.push_back(t);
    return out;
}

std::vector<Ref<QVRolloverToken>> QVRolloverTokenContainerView::tokensInBand(quint64 band) const
{
    std::vector<Ref<QVRolloverToken>> out;
    auto it = m_bucketStorage.find(band);
    if (it != m_bucketStorage.end())
        for (const auto& [raw, weak] : it->second)
            if (auto t = weak.lock())
                out.push_back(t);
    return out;
}

Ref<QVRolloverToken> QVRolloverTokenContainerView::hoveredToken() const
{
    return m_hovered ? std::static_pointer_cast<QVRolloverToken>(m_hovered->weak_from_this().lock()) : nullptr;
}

namespace {
// The bands a segment reaches into: floor(y / h) to ceil((y + height) / h), both included.
std::pair<quint64, quint64> bandSpan(const NS::Rect& r, double bandHeight)
{
    const double first = std::max(0.0, std::floor(r.origin.y / bandHeight));
    const double last = std::max(0.0, std::ceil((r.origin.y + r.size.height) / bandHeight));
    return {quint64(first), quint64(last)};
}
} // namespace

void QVRolloverTokenContainerView::addTokenSegementsForTracking(QVRolloverToken* token)
{
    if (!token)
        return;
    const auto segments = token->segments();
    if (segments) {
        auto weak = std::static_pointer_cast<QVRolloverToken>(token->weak_from_this().lock());
        for (const auto& segment : *segments) {
            const auto [first, last] = bandSpan(segment->textRect(), double(m_bucketHeight));
            for (quint64 band = first; band <= last; ++band) {
                TokenTable& table = m_bucketStorage[band];
                if (!hasToken(table, token))
                    table.emplace_back(token, weak);
            }
        }
    }
    if (segments) {
        auto manager = QVRolloverTokenContainerViewManager::sharedInstance();
        if (QVRolloverTokenContainerViewManager::isContainerViewVisible(this))
            manager->enableMonitoringDueToDrawingOfContainerView();
        manager->dispatchMouseMovedEventToAllContainerViews();
    }
}

void QVRolloverTokenContainerView::removeTokenSegementsForTracking(QVRolloverToken* token)
{
    if (!token || !token->segments())
        return;
    for (const auto& segment : *token->segments()) {
        const auto [first, last] = bandSpan(segment->textRect(), double(m_bucketHeight));
        for (quint64 band = first; band <= last; ++band) {
            auto it = m_bucketStorage.find(band);
            if (it != m_bucketStorage.end())
                eraseToken(it->second, token);
        }
    }
}

void QVRolloverTokenContainerView::initBucketStorage(bool force)
{
    if (!m_haveBuckets) {
        m_haveBuckets = true;
    } else if (!force) {
        return;
    }
    m_bucketStorage.clear();
    for (const auto& token : tokens())
        addTokenSegementsForTracking(token.get());
}

// --- hit testing and hover ------------------------------------------------------------------------------------

Ref<QVRolloverTokenSegmentData> QVRolloverTokenContainerView::hitTestToken(const QVRolloverToken* token,
                                                                           const NS::Point& p, HitForm form) const
{
    if (!token || !token->segments())
        return nullptr;
    const auto cell = cellForToken(token);
    for (const auto& segment : *token->segments()) {
        const NS::Rect r = form == HitForm::Text ? segment->textRect()
                           : cell                ? cell->viewRectForTextRect(segment->textRect())
                                                 : NS::ZeroRect;
        if (contains(r, p))
            return segment;
    }
    return nullptr;
}

bool QVRolloverTokenContainerView::isVisibleOnScreen() const
{
    return QVRolloverTokenContainerViewManager::isContainerViewVisible(this);
}

NS::Rect QVRolloverTokenContainerView::screenRectForSegement(const QVRolloverTokenSegmentData& segment,
                                                             const QVRolloverToken& token, bool hovered) const
{
    NS::Rect r = segment.textRect();
    if (hovered) {
        const auto cell = cellForToken(&token);
        r = cell ? cell->viewRectForTextRect(r) : NS::ZeroRect;
    }
    const NS::Rect inWindow = convertRectToView(r, nullptr);
    return window() ? window()->convertRectToScreen(inWindow) : inWindow;
}

void QVRolloverTokenContainerView::mouseMovedInisdeView()
{
    if (!window())
        return;
    const NS::Point p = convertPointFromView(window()->mouseLocationOutsideOfEventStream(), nullptr);
    if (hitTestToken(m_hovered, p, HitForm::Hover))
        return;
    QVRolloverToken* found = nullptr;
    const auto band = quint64(std::max(0.0, std::floor(p.y / double(m_bucketHeight))));
    auto it = m_bucketStorage.find(band);
    if (it != m_bucketStorage.end()) {
        const TokenTable candidates = it->second; // a delegate may change the tables
        for (const auto& [raw, weak] : candidates) {
            auto token = weak.lock();
            if (!token || !hitTestToken(token.get(), p, HitForm::Text))
                continue;
            auto delegate = token->actionDelegate();
            if (delegate && delegate->shouldHighlightToken(token.get(), this)) {
                found = token.get();
                break;
            }
        }
    }
    if (found != m_hovered)
        setNeedsDisplay(true);
    m_hovered = found;
}

void QVRolloverTokenContainerView::mouseHasExitedView()
{
    if (m_hovered)
        setNeedsDisplay(true);
    m_hovered = nullptr;
}

void QVRolloverTokenContainerView::mouseDown(const Ref<NS::Event>& event)
{
    const NS::Point p = convertPointFromView(event->locationInWindow(), nullptr);
    if (auto segment = hitTestToken(m_hovered, p, HitForm::Hover)) {
        auto token = hoveredToken();
        if (auto delegate = token->actionDelegate())
            delegate->mouseClicked(event, token.get(), segment, superview());
        QVRolloverTokenContainerViewManager::sharedInstance()->dispatchMouseMovedEventToAllContainerViews();
        return;
    }
    NS::View::mouseDown(event);
}

void QVRolloverTokenContainerView::drawRect(const NS::Rect& dirtyRect)
{
    (void)dirtyRect;
    auto* context = NS::GraphicsContext::currentContext();
    if (isVisibleOnScreen() && context && context->isDrawingToScreen())
        QVRolloverTokenContainerViewManager::sharedInstance()->enableMonitoringDueToDrawingOfContainerView();
    auto token = hoveredToken();
    if (!token || !token->segments())
        return;
    if (auto cell = cellForToken(token.get()))
        for (const auto& segment : *token->segments())
            cell->drawWithSegment(*segment, *token);
}

std::optional<QVariantMap> QVRolloverTokenContainerView::shouldUseTemporaryAttributes(NS::LayoutManager* manager,
                                                                                      const QVariantMap& attrs,
                                                                                      bool toScreen, quint64 charIndex,
                                                                                      NS::Range* effectiveCharRange)
{
    (void)toScreen;
    auto token = hoveredToken();
    if (!token || token->layoutManager().get() != manager || !token->segments())
        return attrs;
    for (const auto& segment : *token->segments()) {
        const NS::Range chars = manager->characterRangeForGlyphRange(segment->glyphRange());
        if (!locationInRange(charIndex, chars))
            continue;
        if (effectiveCharRange)
            *effectiveCharRange = chars;
        const auto cell = cellForToken(token.get());
        const auto hover = cell ? cell->textAttributes() : std::nullopt;
        return hover ? *hover : attrs;
    }
    return attrs;
}
