#pragma once
// A dark, slightly translucent rounded panel (corner radius half the height, at most 8 points).

#include "appkit/View.h"

class QVRoundedRectView : public NS::View {
    NS_OBJECT(QVRoundedRectView, NS::View)
public:
    using NS::View::View;
    double cornerRadius() const;
    void drawRect(const NS::Rect& dirtyRect) override;
};
