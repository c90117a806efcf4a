#pragma once
// A choice of the rule inspector shown as segments (allow or deny; outgoing or incoming): its value is the
// tag of the selected segment, so its "value" binding keeps a rule property such as "selection.action" and
// the segments in step both ways. A value that is no segment's tag (a controller marker: the edited rules
// differ) selects no segment.

#include "appkit/SegmentedControl.h"

#include <QString>
#include <QStringList>

class FWCInspectorSegmentedCell : public NS::SegmentedCell {
    NS_OBJECT(FWCInspectorSegmentedCell, NS::SegmentedCell)
public:
    QVariant objectValue() const override;
    void setObjectValue(const QVariant& value) override;
};

class FWCInspectorSegmentedControl : public NS::SegmentedControl {
    NS_OBJECT(FWCInspectorSegmentedControl, NS::SegmentedControl)
public:
    FWCInspectorSegmentedControl();
    NS::Ref<NS::Cell> makeCell() const override;
    // One segment per label, tagged 0, 1, ... in order, each as wide as its label needs.
    void setLabels(const QStringList& labels);
};
