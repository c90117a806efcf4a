#include "appkit/ImageCell.h"

#include "appkit/ControlDrawing.h"
#include "appkit/Image.h"
#include "appkit/View.h"

#include <QPainter>

namespace NS {

NS_DEFINE_CLASS_NAMED(ImageCell, "NSImageCell", 0)

ImageCell::ImageCell() { setType(CellType::Image); }
ImageCell::ImageCell(const Ref<Image>& image) : Cell(image) {}

void ImageCell::setObjectValue(const QVariant& v) { setImage(unwrap<Image>(v)); }

Size ImageCell::cellSize() const
{
    Size s = image() ? image()->size() : ZeroSize;
    if (m_frameStyle != ImageFrameStyle::None)
        s = Size{s.width + 8, s.height + 8};
    return s;
}

Rect ImageCell::imageRectForBounds(const Rect& bounds) const
{
    const Ref<Image> img = image();
    if (!img)
        return ZeroRect;
    const Rect inner = m_frameStyle == ImageFrameStyle::None ? bounds : NSInsetRect(bounds, 4, 4);
    Size s = img->size();
    if (s.width > 0 && s.height > 0) {
        const double fx = inner.size.width / s.width, fy = inner.size.height / s.height;
        switch (m_scaling) {
        case ImageScaling::AxesIndependently:
            s = inner.size;
            break;
        case ImageScaling::ProportionallyDown: {
            const double f = std::min({fx, fy, 1.0});
            s = Size{s.width * f, s.height * f};
            break;
        }
        case ImageScaling::ProportionallyUpOrDown: {
            const double f = std::min(fx, fy);
            s = Size{s.width * f, s.height * f};
            break;
        }
        case ImageScaling::None:
            break;
        }
    }
    // Alignment names are visual (top = the top of the screen), whatever the view's orientation.
    const bool flipped = controlView() && controlView()->isFlipped();
    double x = NSMidX(inner) - s.width / 2, y = NSMidY(inner) - s.height / 2;
    const double top = flipped ? NSMinY(inner) : NSMaxY(inner) - s.height;
    const double bottom = flipped ? NSMaxY(inner) - s.height : NSMinY(inner);
    switch (m_alignment) {
    case ImageAlignment::Top: y = top; break;
    case ImageAlignment::TopLeft: y = top, x = NSMinX(inner); break;
    case ImageAlignment::TopRight: y = top, x = NSMaxX(inner) - s.width; break;
    case ImageAlignment::Left: x = NSMinX(inner); break;
    case ImageAlignment::Bottom: y = bottom; break;
    case ImageAlignment::BottomLeft: y = bottom, x = NSMinX(inner); break;
    case ImageAlignment::BottomRight: y = bottom, x = NSMaxX(inner) - s.width; break;
    case ImageAlignment::Right: x = NSMaxX(inner) - s.width; break;
    case ImageAlignment::Center: break;
    }
    return makeRect(x, y, s.width, s.height);
}

void ImageCell::drawWithFrame(const Rect& cellFrame, View* controlView)
{
    if (m_frameStyle != ImageFrameStyle::None)
        detail::withUprightSpace(cellFrame, [&](QPainter& p, const QRectF& r) {
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(QColor(0, 0, 0, m_frameStyle == ImageFrameStyle::Photo ? 120 : 60));
            p.setBrush(m_frameStyle == ImageFrameStyle::GrayBezel ? QColor(0, 0, 0, 15) : QColor(Qt::transparent));
            p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), m_frameStyle == ImageFrameStyle::Button ? 4 : 0,
                              m_frameStyle == ImageFrameStyle::Button ? 4 : 0);
        });
    drawInteriorWithFrame(cellFrame, controlView);
}

void ImageCell::drawInteriorWithFrame(const Rect& cellFrame, View*)
{
    if (Ref<Image> img = image())
        drawImageInRect(*img, imageRectForBounds(cellFrame));
}

} // namespace NS
