#include "FWCNetworkTypeCell.h"

NS_DEFINE_CLASS(FWCNetworkTypeCell, 0)

void FWCNetworkTypeCell::drawInteriorWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    if (m_interfaceImage) {
        const NS::Rect icon{{cellFrame.origin.x + 2, cellFrame.origin.y + (cellFrame.size.height - ImageSide) / 2},
                            {ImageSide, ImageSide}};
        m_interfaceImage->drawInRect(icon, NS::ZeroRect, NS::CompositingOperation::SourceOver, isEnabled() ? 1.0 : 0.5, true);
    }
    NS::Rect text = cellFrame;
    text.origin.x += TextOffset;
    text.size.width = std::max(0.0, text.size.width - TextOffset);
    NS::TextFieldCell::drawInteriorWithFrame(text, controlView);
}
