#pragma once
// A control of segments (SegmentedCell does the work): a click on a segment changes the selection by the
// tracking mode and sends the action; a segment with a menu pops the menu up under the segment instead.

#include "appkit/Control.h"
#include "appkit/SegmentedCell.h"

namespace NS {

class SegmentedControl : public Control {
    NS_OBJECT(SegmentedControl, Control)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    SegmentedControl();
    explicit SegmentedControl(const Rect& frame);
    Ref<Cell> makeCell() const override;
    Ref<SegmentedCell> segmentedCell() const { return std::static_pointer_cast<SegmentedCell>(cell()); }

    long segmentCount() const { return segmentedCell()->segmentCount(); }
    void setSegmentCount(long n) { segmentedCell()->setSegmentCount(n); setNeedsDisplay(true); }
    long selectedSegment() const { return segmentedCell()->selectedSegment(); }
    // Virtual: subclasses that mark the selection elsewhere (a menu's items) hook here.
    virtual void setSelectedSegment(long s) { segmentedCell()->setSelectedSegment(s); setNeedsDisplay(true); }
    bool selectSegmentWithTag(long tag) { return segmentedCell()->selectSegmentWithTag(tag); }
    bool isSelectedForSegment(long s) const { return segmentedCell()->isSelectedForSegment(s); }
    void setSelected(bool on, long s) { segmentedCell()->setSelected(on, s); }
    QString labelForSegment(long s) const { return segmentedCell()->labelForSegment(s); }
    void setLabel(const QString& label, long s) { segmentedCell()->setLabel(label, s); }
    void setImage(const Ref<Image>& image, long s) { segmentedCell()->setImage(image, s); }
    double widthForSegment(long s) const { return segmentedCell()->widthForSegment(s); }
    void setWidth(double w, long s) { segmentedCell()->setWidth(w, s); }
    Ref<Menu> menuForSegment(long s) const { return segmentedCell()->menuForSegment(s); }
    void setMenu(const Ref<Menu>& menu, long s) { segmentedCell()->setMenu(menu, s); }
    void setEnabled(bool on, long s) { segmentedCell()->setEnabled(on, s); }
    bool isEnabledForSegment(long s) const { return segmentedCell()->isEnabledForSegment(s); }
    using Control::setEnabled;
    using Control::setMenu;
    SegmentStyle segmentStyle() const { return segmentedCell()->segmentStyle(); }
    void setSegmentStyle(SegmentStyle s) { segmentedCell()->setSegmentStyle(s); }
    SegmentSwitchTracking trackingMode() const { return segmentedCell()->trackingMode(); }
    void setTrackingMode(SegmentSwitchTracking m) { segmentedCell()->setTrackingMode(m); }

    void mouseDown(const Ref<Event>& event) override;
    // A click on `segment` that went up inside it (the mouse, or an accessibility client's press): the
    // segment is chosen as the tracking mode says, bindings write the value back, the action goes. Nothing
    // for a disabled control or segment.
    void clickedSegment(long segment);
    // Shows the menu of `segment` below it (what a click on such a segment does).
    void popUpMenuOfSegment(long segment);
    bool canClickSegment(long segment) const;

    // --- the keyboard ---
    // Takes the focus while a segment can be clicked. The focus is on one segment (at first the selected
    // one): Left and Right move it, Space clicks it (a segment with a menu opens it).
    bool acceptsFirstResponder() override;
    void keyDown(const Ref<Event>& event) override;
    Rect focusRingMaskBounds() const override;
    long keySegment() const;

private:
    long m_keySegment = -1;
};

} // namespace NS
