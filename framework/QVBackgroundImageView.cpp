#include "QVBackgroundImageView.h"

#include "appkit/Image.h"
#include "foundation/KeyValueCoding.h"

NS_DEFINE_CLASS(QVBackgroundImageView, 0)
NS_PROPERTIES(QVBackgroundImageView,
              NS::toOne("subview", &QVBackgroundImageView::subview, &QVBackgroundImageView::setSubview))

void QVBackgroundImageView::awakeFromNib()
{
    const NS::Ref<NS::View> child = m_subview;
    if (!child || child.get() == this || child->superview() == this)
        return;
    const NS::Rect frame = child->superview() ? convertRectFromView(child->frame(), child->superview()) : child->frame();
    child->removeFromSuperview();
    addSubview(child);
    child->setFrame(frame);
}
