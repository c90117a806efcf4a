#include "QVRolloverToken.h"

#include "QVRolloverTokenCell.h"
#include "QVRolloverTokenContainerView.h"
#include "QVRolloverTokenExtensions.h"

#include "appkit/Image.h"
#include "appkit/LayoutManager.h"

NS_DEFINE_CLASS(QVRolloverToken, 0)

QVRolloverToken::QVRolloverToken(const QString& key) : m_tokenID(key) {}

NS::Ref<QVRolloverToken> QVRolloverToken::tokenWithKey(const QString& key, NS::View* view)
{
    auto token = NS::make<QVRolloverToken>(key);
    token->attachToView(view);
    token->setTokenViewClass(&QVRolloverTokenCell::classInfo());
    return token;
}

QVRolloverToken::~QVRolloverToken()
{
    if (auto container = m_container.lock())
        container->removeToken(this);
}

void QVRolloverToken::attachToView(NS::View* view)
{
    auto container = QVRolloverTokenExtensions::rolloverTokenContainerView(view);
    m_container = container;
    if (container)
        container->addToken(this);
}

void QVRolloverToken::setTokenViewClass(const NS::ClassInfo* cls)
{
    if (cls == m_tokenViewClass)
        return;
    m_tokenViewClass = cls;
    if (auto container = m_container.lock())
        container->didUpdateTokenCellClass(this);
}

void QVRolloverToken::setSegments(const QVRolloverTokenSegments& segments)
{
    if (segments == m_segments)
        return;
    auto container = m_container.lock();
    if (container)
        container->willUpdateSegments(this);
    m_segments = segments;
    if (container)
        container->didUpdateSegments(this);
}

void QVRolloverToken::setLayoutManager(const NS::Ref<NS::LayoutManager>& manager)
{
    if (manager == m_layoutManager)
        return;
    if (m_layoutManager)
        m_layoutManager->setDelegate(nullptr);
    m_layoutManager = manager;
    if (m_layoutManager)
        m_layoutManager->setDelegate(m_container.lock());
}

void QVRolloverToken::moveTokenToView(NS::View* view)
{
    auto current = m_container.lock();
    if (current && view && current->superview() == view)
        return;
    if (current)
        current->removeToken(this);
    m_container.reset();
    attachToView(view);
    if (auto container = m_container.lock())
        container->didUpdateTokenCellClass(this);
}

NS::Ref<NS::Image> QVRolloverToken::imageForSegment(const QVRolloverTokenSegmentData& segment) const
{
    NS::Ref<QVRolloverTokenCell> cell;
    if (auto container = m_container.lock())
        cell = container->cellForToken(this);
    if (!cell)
        cell = NS::make<QVRolloverTokenCell>();
    const NS::Rect v = cell->viewRectForTextRect(segment.textRect());
    const NS::Rect moved{{segment.textRect().origin.x - v.origin.x, segment.textRect().origin.y - v.origin.y},
                         segment.textRect().size};
    const NS::Point point{segment.point().x - v.origin.x, segment.point().y - v.origin.y};
    QVRolloverTokenSegmentData copy(moved, segment.glyphRange(), point, segment.truncation());
    auto image = NS::make<NS::Image>(v.size);
    image->lockFocusFlipped(true);
    cell->drawWithSegment(copy, *this);
    image->unlockFocus();
    return image;
}
