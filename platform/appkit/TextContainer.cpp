#include "appkit/TextContainer.h"

#include "appkit/LayoutManager.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(TextContainer, "NSTextContainer", 0)

void TextContainer::setContainerSize(Size size)
{
    if (size == m_size)
        return;
    m_size = size;
    if (auto lm = layoutManager())
        lm->textContainerChangedGeometry(this);
}

void TextContainer::setLineFragmentPadding(double padding)
{
    if (padding == m_padding)
        return;
    m_padding = padding;
    if (auto lm = layoutManager())
        lm->textContainerChangedGeometry(this);
}

void TextContainer::setTextView(TextView* view) { m_textView = view; }

} // namespace NS
