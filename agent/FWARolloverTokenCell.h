#pragma once
// The look of the connection alert's clickable tokens (the host name in the header text, the host of the
// scope cells): a light raised plate with a thin border and a soft shadow, a menu arrow at its right end,
// and the token's text in the control text colour with a white emboss. A token cut at a line end gets a
// square end there, and a token cut at its right end shows no arrow (its next segment carries it).

#include "QVRolloverTokenCell.h"

namespace NS {
class Image;
}

class FWARolloverTokenCell : public QVRolloverTokenCell {
    NS_OBJECT(FWARolloverTokenCell, QVRolloverTokenCell)
public:
    FWARolloverTokenCell() = default;

    static constexpr double PlateInset = 4, BorderRadius = 4, InnerRadius = 3, SquareEnd = 6;
    static constexpr double ArrowRightMargin = 6, ArrowTopMargin = 4;

    // The text rectangle with x − 12, y − 6, width + 34 and height + 13.
    NS::Rect viewRectForTextRect(const NS::Rect& textRect) const override;
    // Control text colour with a white shadow (alpha 0.6) one point down, no blur; made once.
    std::optional<QVariantMap> textAttributes() const override;
    void drawBackground(const QVRolloverTokenSegmentData& segment, const QVRolloverToken& token) const override;

    // The menu arrow drawn at the right end (the registered image, else a small drawn triangle).
    static NS::Ref<NS::Image> menuArrowImage();

private:
    mutable std::optional<QVariantMap> m_stringAttributesCache;
};
