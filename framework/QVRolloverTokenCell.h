#pragma once
// The drawing of a hovered rollover token: a dark rounded plate under each segment, the token's glyphs drawn
// over it. Stateless: a container view keeps one instance per cell class for all its tokens of that class.
// Subclasses change the look by overriding the four operations.

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <QVariantMap>
#include <optional>

class QVRolloverToken;
class QVRolloverTokenSegmentData;

class QVRolloverTokenCell : public NS::Object {
    NS_OBJECT(QVRolloverTokenCell, NS::Object)
public:
    QVRolloverTokenCell() = default;

    // The area a hovered segment covers: the text rectangle enlarged by 4 points on every side.
    virtual NS::Rect viewRectForTextRect(const NS::Rect& textRect) const;
    // Attributes for a hovered token's characters (temporary attributes); nullopt keeps the text's own.
    virtual std::optional<QVariantMap> textAttributes() const { return std::nullopt; }
    // The plate under one segment: a rounded rectangle (radius half its height) in dark gray, squared at the
    // ends the segment's truncation says continue on another line.
    virtual void drawBackground(const QVRolloverTokenSegmentData& segment, const QVRolloverToken& token) const;
    // The plate, then the segment's glyphs with the layout manager's standard drawing (no token pass).
    virtual void drawWithSegment(const QVRolloverTokenSegmentData& segment, const QVRolloverToken& token) const;
};
