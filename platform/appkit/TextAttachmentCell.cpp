#include "appkit/TextAttachmentCell.h"

#include "appkit/TextAttachment.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(TextAttachmentCell, "NSTextAttachmentCell", 0)

Size TextAttachmentCell::cellSize() const
{
    auto a = attachment();
    auto img = a ? a->image() : image();
    return img ? img->size() : ZeroSize;
}

void TextAttachmentCell::drawWithFrame(const Rect& cellFrame, View*)
{
    auto a = attachment();
    auto img = a ? a->image() : image();
    if (img)
        img->drawInRect(cellFrame); // upright in flipped and unflipped views
}

} // namespace NS
