#include "FWCInspectorSegmentedControl.h"

NS_DEFINE_CLASS(FWCInspectorSegmentedCell, 0)
NS_DEFINE_CLASS(FWCInspectorSegmentedControl, 0)

QVariant FWCInspectorSegmentedCell::objectValue() const
{
    const long segment = selectedSegment();
    return segment < 0 ? QVariant() : QVariant(qlonglong(tagForSegment(segment)));
}

void FWCInspectorSegmentedCell::setObjectValue(const QVariant& value)
{
    bool isNumber = false;
    const long tag = long(value.toLongLong(&isNumber));
    const bool known = value.metaType().id() != QMetaType::QString && isNumber && selectSegmentWithTag(tag);
    if (!known)
        for (long s = 0; s < segmentCount(); ++s)
            setSelected(false, s);
}

FWCInspectorSegmentedControl::FWCInspectorSegmentedControl()
{
    setTrackingMode(NS::SegmentSwitchTracking::SelectOne);
}

NS::Ref<NS::Cell> FWCInspectorSegmentedControl::makeCell() const { return NS::make<FWCInspectorSegmentedCell>(); }

void FWCInspectorSegmentedControl::setLabels(const QStringList& labels)
{
    setSegmentCount(long(labels.size()));
    for (long s = 0; s < long(labels.size()); ++s) {
        setLabel(labels[s], s);
        segmentedCell()->setTag(s, s);
    }
}
