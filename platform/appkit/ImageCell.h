#pragma once
// Image cells: an image scaled into the frame (proportionally down by default), aligned,
// with an optional frame style.

#include "appkit/Cell.h"

namespace NS {

enum class ImageAlignment { Center = 0, Top = 1, TopLeft = 2, TopRight = 3, Left = 4, Bottom = 5, BottomLeft = 6, BottomRight = 7, Right = 8 };
enum class ImageFrameStyle { None = 0, Photo = 1, GrayBezel = 2, Groove = 3, Button = 4 };

class ImageCell : public Cell {
    NS_OBJECT(ImageCell, Cell)
public:
    ImageCell();
    explicit ImageCell(const Ref<Image>& image);

    ImageScaling imageScaling() const { return m_scaling; }
    void setImageScaling(ImageScaling s) { m_scaling = s; changed(); }
    ImageAlignment imageAlignment() const { return m_alignment; }
    void setImageAlignment(ImageAlignment a) { m_alignment = a; changed(); }
    ImageFrameStyle imageFrameStyle() const { return m_frameStyle; }
    void setImageFrameStyle(ImageFrameStyle s) { m_frameStyle = s; changed(); }
    // An image cell's object value is its image.
    QVariant objectValue() const override { return wrap(image()); }
    void setObjectValue(const QVariant& v) override;

    Size cellSize() const override;
    Rect imageRectForBounds(const Rect& bounds) const override;
    void drawWithFrame(const Rect& cellFrame, View* controlView) override;
    void drawInteriorWithFrame(const Rect& cellFrame, View* controlView) override;
    ObjectRef copy() const override { return make<ImageCell>(*this); }

private:
    ImageScaling m_scaling = ImageScaling::ProportionallyDown;
    ImageAlignment m_alignment = ImageAlignment::Center;
    ImageFrameStyle m_frameStyle = ImageFrameStyle::None;
};

} // namespace NS
