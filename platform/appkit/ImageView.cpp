#include "appkit/ImageView.h"

#include "appkit/Image.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(ImageView, "NSImageView", 0)

ImageView::ImageView() = default;
ImageView::ImageView(const Rect& frame) : Control(frame) {}

Ref<ImageView> ImageView::imageViewWithImage(const Ref<Image>& image)
{
    const Size s = image ? image->size() : Size{16, 16};
    auto v = make<ImageView>(Rect{ZeroPoint, s});
    v->setImage(image);
    return v;
}

void ImageView::setImage(const Ref<Image>& image)
{
    cell()->setImage(image);
    setNeedsDisplay(true);
}

} // namespace NS
