#pragma once
// A pie-progress cell: a ring with a slice from twelve o'clock running clockwise for the fraction that the
// object value gives (limited to 0...1). White on a dark background style, grey 0.58 otherwise. A fraction of
// 0 draws no image. All cells share one image cell for drawing.

#include "appkit/Cell.h"

namespace NS {
class Image;
class ImageCell;
}

class QVCircleSegmentCell : public NS::Cell {
    NS_OBJECT(QVCircleSegmentCell, NS::Cell)
public:
    QVCircleSegmentCell() = default;
    QVCircleSegmentCell(const QVCircleSegmentCell&) = default;

    // A square image of side 2 × radius: the ring and the slice for `fraction`.
    static NS::Ref<NS::Image> imageWithColor(const NS::Ref<NS::Color>& color, double radius, double fraction);
    // The image cell every circle cell draws with (made on first use, kept for the process).
    static NS::ImageCell& sharedImageCell();

    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<QVCircleSegmentCell>(*this); }
};
