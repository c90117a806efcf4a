#pragma once
// One segment of a rollover token: the part of the token's text on one line fragment. Its text rectangle is in
// the text view's coordinates, its glyph range in the token's layout manager, its point is where that layout
// manager draws the text, and its truncation says how the plate's ends are drawn.

#include "appkit/Geometry.h"
#include "foundation/Object.h"
#include "foundation/Range.h"

#include <memory>
#include <vector>

// Truncation bits of a segment.
enum QVRolloverTokenTruncation : long {
    QVRolloverTokenContinuesFromPreviousLine = 2, // square left end
    QVRolloverTokenContinuesOnNextLine = 4,       // square right end
    QVRolloverTokenNotTruncated = 8,              // both ends rounded
};

class QVRolloverTokenSegmentData : public NS::Object {
    NS_OBJECT(QVRolloverTokenSegmentData, NS::Object)
public:
    QVRolloverTokenSegmentData() = default;
    QVRolloverTokenSegmentData(const NS::Rect& rect, NS::Range glyphRange, const NS::Point& point, long truncation)
        : m_textRect(rect), m_glyphRange(glyphRange), m_point(point), m_truncation(truncation)
    {
    }
    static NS::Ref<QVRolloverTokenSegmentData> dataWithRect(const NS::Rect& rect, NS::Range glyphRange,
                                                             const NS::Point& point, long truncation);

    NS::Rect textRect() const { return m_textRect; }
    void setTextRect(const NS::Rect& r) { m_textRect = r; }
    NS::Range glyphRange() const { return m_glyphRange; }
    void setGlyphRange(NS::Range r) { m_glyphRange = r; }
    NS::Point point() const { return m_point; }
    void setPoint(const NS::Point& p) { m_point = p; }
    long truncation() const { return m_truncation; }
    void setTruncation(long t) { m_truncation = t; }

private:
    NS::Rect m_textRect = NS::ZeroRect;
    NS::Range m_glyphRange{0, 0};
    NS::Point m_point = NS::ZeroPoint;
    long m_truncation = QVRolloverTokenNotTruncated;
};

// A token's segments in text order. One list object per measurement: setting the same list again is no change.
using QVRolloverTokenSegments = std::shared_ptr<const std::vector<NS::Ref<QVRolloverTokenSegmentData>>>;
