#pragma once
// The image cell of the networks list's current-network mark. It draws one point higher than its frame
// and, while its row is highlighted in the key window whose first responder is the list, the image named
// like its own with "H" appended (a white variant for the selection colour), at the size of its own image.

#include "appkit/ImageCell.h"

class FWCNetworkHighlightImageCell : public NS::ImageCell {
    NS_OBJECT(FWCNetworkHighlightImageCell, NS::ImageCell)
public:
    using NS::ImageCell::ImageCell;
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<FWCNetworkHighlightImageCell>(*this); }
};
