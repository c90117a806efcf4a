#pragma once
// Segmented cells: a row of segments, each with a label or image, a width (0: fitted to its content), a
// tag, a tool tip, an enabled flag, a selected flag and an optional menu. The tracking mode decides what a
// click does: SelectOne keeps exactly one segment selected, SelectAny toggles the clicked one, Momentary
// selects it only while the action goes out.

#include "appkit/ActionCell.h"

#include <vector>

namespace NS {

enum class SegmentSwitchTracking { SelectOne = 0, SelectAny = 1, Momentary = 2, MomentaryAccelerator = 3 };
enum class SegmentStyle { Automatic = 0, Rounded = 1, TexturedRounded = 2, RoundRect = 3, TexturedSquare = 4, Capsule = 5,
                          SmallSquare = 6, Separated = 8 };

class SegmentedCell : public ActionCell {
    NS_OBJECT(SegmentedCell, ActionCell)
public:
    SegmentedCell() = default;

    long segmentCount() const { return long(m_segments.size()); }
    void setSegmentCount(long count);
    SegmentSwitchTracking trackingMode() const { return m_tracking; }
    void setTrackingMode(SegmentSwitchTracking mode) { m_tracking = mode; }
    SegmentStyle segmentStyle() const { return m_style; }
    void setSegmentStyle(SegmentStyle s) { m_style = s; changed(); }

    long selectedSegment() const; // the first selected one, -1 when none
    void setSelectedSegment(long segment);
    bool selectSegmentWithTag(long tag);
    bool isSelectedForSegment(long segment) const;
    void setSelected(bool selected, long segment);

    QString labelForSegment(long segment) const;
    void setLabel(const QString& label, long segment);
    Ref<Image> imageForSegment(long segment) const;
    void setImage(const Ref<Image>& image, long segment);
    double widthForSegment(long segment) const; // as set (0: automatic)
    void setWidth(double width, long segment);
    Ref<Menu> menuForSegment(long segment) const;
    void setMenu(const Ref<Menu>& menu, long segment);
    QString toolTipForSegment(long segment) const;
    void setToolTip(const QString& tip, long segment);
    long tagForSegment(long segment) const;
    void setTag(long tag, long segment);
    bool isEnabledForSegment(long segment) const;
    void setEnabled(bool enabled, long segment);
    using ActionCell::setEnabled;
    using ActionCell::setTag;
    using ActionCell::setMenu;
    using ActionCell::setImage;

    // The segment's rect inside the cell's frame, and the segment at a point (-1 outside).
    Rect rectForSegment(long segment, const Rect& cellFrame) const;
    long segmentAtPoint(const Point& point, const Rect& cellFrame) const;
    // What a click on the segment does to the selection (per the tracking mode); answers whether the action
    // should be sent.
    bool clickSegment(long segment);

    Size cellSize() const override;
    void drawWithFrame(const Rect& cellFrame, View* controlView) override;
    ObjectRef copy() const override { return make<SegmentedCell>(*this); }

private:
    struct Segment {
        QString label, toolTip;
        Ref<Image> image;
        double width = 0;
        long tag = 0;
        bool enabled = true, selected = false;
        Ref<Menu> menu;
    };
    bool valid(long s) const { return s >= 0 && s < segmentCount(); }
    double naturalWidth(long segment) const;
    std::vector<Segment> m_segments;
    SegmentSwitchTracking m_tracking = SegmentSwitchTracking::SelectOne;
    SegmentStyle m_style = SegmentStyle::Automatic;
};

} // namespace NS
