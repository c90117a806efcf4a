#include "FWCNetworkHighlightImageCell.h"

#include "appkit/Image.h"
#include "appkit/View.h"
#include "appkit/Window.h"

NS_DEFINE_CLASS(FWCNetworkHighlightImageCell, 0)

void FWCNetworkHighlightImageCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    NS::Rect frame = cellFrame;
    frame.origin.y -= 1;
    const NS::Ref<NS::Image> own = image();
    NS::Window* window = controlView ? controlView->window() : nullptr;
    const bool listHasFocus = window && window->isKeyWindow() && window->firstResponder().get() == controlView;
    if (isHighlighted() && listHasFocus && own && !own->name().isEmpty()) {
        if (NS::Ref<NS::Image> highlighted = NS::Image::imageNamedIfPresent(own->name() + QStringLiteral("H"))) {
            // Drawn at the normal image's size, whatever the variant's own size.
            auto sized = std::static_pointer_cast<NS::Image>(highlighted->copy());
            sized->setSize(own->size());
            auto temporary = NS::make<NS::ImageCell>(sized);
            temporary->setImageScaling(imageScaling());
            temporary->setImageAlignment(imageAlignment());
            temporary->drawWithFrame(frame, controlView);
            return;
        }
    }
    NS::ImageCell::drawWithFrame(frame, controlView);
}
