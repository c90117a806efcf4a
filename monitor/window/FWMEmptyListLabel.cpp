#include "FWMEmptyListLabel.h"

#include "FWMDrawnControls.h"

#include "appkit/Font.h"

NS_DEFINE_CLASS(FWMEmptyListLabel, 0)

FWMEmptyListLabel::FWMEmptyListLabel() : FWMEmptyListLabel(NS::ZeroRect) {}

FWMEmptyListLabel::FWMEmptyListLabel(const NS::Rect& frame) : NS::TextField(frame)
{
    setEditable(false);
    setSelectable(false);
    setBezeled(false);
    setBordered(false);
    setDrawsBackground(false);
    setTextColor(FWMWhite(0.65));
    setFont(NS::Font::systemFontOfSize(11));
    setAlignment(NS::TextAlignment::Center);
    setLineBreakMode(NS::LineBreakMode::WordWrapping);
}

NS::View* FWMEmptyListLabel::hitTest(const NS::Point&)
{
    return nullptr;
}
