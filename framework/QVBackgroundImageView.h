#pragma once
// An image view that adopts a view laid over it in a nib: after loading, the `subview` outlet's view becomes
// the image view's child at the same place on screen.

#include "appkit/ImageView.h"
#include "appkit/Nib.h"

class QVBackgroundImageView : public NS::ImageView, public NS::NibAwaking {
    NS_OBJECT(QVBackgroundImageView, NS::ImageView)
public:
    using NS::ImageView::ImageView;

    NS::Ref<NS::View> subview() const { return m_subview; }
    void setSubview(const NS::Ref<NS::View>& view) { m_subview = view; }

    void awakeFromNib() override;

private:
    NS::Ref<NS::View> m_subview;
};
