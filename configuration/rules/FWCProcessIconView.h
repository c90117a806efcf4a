#pragma once
// The process icon of the rule inspector: the icon with a small pull-down triangle in its lower right corner
// (the image "PullDownTriangle", 9 points in from the right and the bottom); a click pops up the view's menu
// (the process menu) as a context menu, and so does the menu action of assistive software.

#include "appkit/ImageView.h"

class FWCProcessIconView : public NS::ImageView {
    NS_OBJECT(FWCProcessIconView, NS::ImageView)
public:
    void drawRect(const NS::Rect& dirtyRect) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    // Assistive software meets it as a menu button named "Process" whose action pops the process menu up.
    NS::AccessibleView* makeAccessibleElement() override;
    // The keyboard reaches it as a menu button: Tab stops on it while it has a menu, Space or Down pops the
    // menu up.
    bool acceptsFirstResponder() override;
    void keyDown(const NS::Ref<NS::Event>& event) override;
    void popUpProcessMenu();
    // Where the triangle goes for bounds and a triangle of the size.
    static NS::Point triangleOrigin(const NS::Rect& bounds, NS::Size triangle, bool flipped);
};
