#pragma once
// A box drawn as a single light divider line, one point above the bottom of the dirty area's row.

#include "appkit/Box.h"

class QVDividerBox : public NS::Box {
    NS_OBJECT(QVDividerBox, NS::Box)
public:
    using NS::Box::Box;
    void drawRect(const NS::Rect& dirtyRect) override;
};
