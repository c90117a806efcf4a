#pragma once
// The text over a connection list that shows no line: what hides the lines, or that there are none yet
// (FWMViewSettingsMenuModel::emptyListText). Light, small and centred on the dark list. It takes no clicks:
// a click or a right-click on the empty list goes to the list under it.

#include "appkit/TextField.h"

class FWMEmptyListLabel : public NS::TextField {
    NS_OBJECT(FWMEmptyListLabel, NS::TextField)
public:
    FWMEmptyListLabel();
    explicit FWMEmptyListLabel(const NS::Rect& frame);
    NS::View* hitTest(const NS::Point& point) override;
};
