#pragma once
// The text cell of the networks list's type column: the picture of the kind of network (the trigger's
// interface image, set for each row) at the left, 16 by 16 points and centred vertically, then the kind's
// name. A row without a picture keeps the place empty, so that the names stand in one line.

#include "appkit/Image.h"
#include "appkit/TextFieldCell.h"

class FWCNetworkTypeCell : public NS::TextFieldCell {
    NS_OBJECT(FWCNetworkTypeCell, NS::TextFieldCell)
public:
    using NS::TextFieldCell::TextFieldCell;
    NS::Ref<NS::Image> interfaceImage() const { return m_interfaceImage; }
    void setInterfaceImage(const NS::Ref<NS::Image>& image) { m_interfaceImage = image; }
    void drawInteriorWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<FWCNetworkTypeCell>(*this); }

    static constexpr double ImageSide = 16;
    static constexpr double TextOffset = ImageSide + 4;

private:
    NS::Ref<NS::Image> m_interfaceImage;
};
