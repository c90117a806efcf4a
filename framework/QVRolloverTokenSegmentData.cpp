#include "QVRolloverTokenSegmentData.h"

NS_DEFINE_CLASS(QVRolloverTokenSegmentData, 0)

NS::Ref<QVRolloverTokenSegmentData> QVRolloverTokenSegmentData::dataWithRect(const NS::Rect& rect, NS::Range glyphRange,
                                                                            const NS::Point& point, long truncation)
{
    return NS::make<QVRolloverTokenSegmentData>(rect, glyphRange, point, truncation);
}
