#pragma once
// A segmented control whose segments can carry a pop-up menu (the class name is spelled so): the first click
// on a segment selects it and sends the action; a click on the selected segment opens its menu with the item
// titled like the segment's label under the pointer. Selecting a segment puts the on state on the menu item
// whose title equals its label and the off state on the others.

#include "QVSegmentedMenuIndicatorCell.h"

#include "appkit/Menu.h"
#include "appkit/SegmentedControl.h"

class QVSegementedControl : public NS::SegmentedControl {
    NS_OBJECT(QVSegementedControl, NS::SegmentedControl)
public:
    QVSegementedControl() = default;
    explicit QVSegementedControl(const NS::Rect& frame) : NS::SegmentedControl(frame) {}

    NS::Ref<NS::Cell> makeCell() const override;
    // The control's cell, replacing a plain segmented cell (from a nib) on first use by a menu indicator cell
    // with its style, segment count and labels.
    NS::Ref<QVSegmentedMenuIndicatorCell> menuIndicatorCell();

    void setSelectedSegment(long segment) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void drawRect(const NS::Rect& dirtyRect) override;

    // The first item titled `string`, or nil.
    static NS::Ref<NS::MenuItem> selectedItemForMenu(const NS::Ref<NS::Menu>& menu, const QString& string);
};
