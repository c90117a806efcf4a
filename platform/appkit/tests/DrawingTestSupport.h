#pragma once
// Drawing for tests that look at pixels: a render into an image with flipped user space, and images
// registered under names for a test's length.

#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <functional>
#include <vector>

namespace fwtest {

// Draws into an image filled with `background` whose user space runs y down, like a flipped view's.
inline QImage renderFlipped(int width, int height, const std::function<void()>& draw, QColor background = Qt::white)
{
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(background);
    QPainter p(&img);
    NS::GraphicsContext ctx(&p, true);
    NS::GraphicsContext::Scope scope(&ctx);
    draw();
    p.end();
    return img;
}

// Solid images registered under names (unregistered when this ends).
class NamedImages {
public:
    NS::Ref<NS::Image> add(const QString& name, QColor color, int w, int h)
    {
        QImage pixels(w, h, QImage::Format_ARGB32_Premultiplied);
        pixels.fill(color);
        auto image = NS::make<NS::Image>(NS::Size{double(w), double(h)});
        image->addRepresentation(NS::make<NS::BitmapImageRep>(pixels));
        if (!name.isEmpty())
            image->setName(name);
        m_images.push_back(image);
        return image;
    }
    ~NamedImages()
    {
        for (auto& image : m_images)
            image->setName(QString());
    }

private:
    std::vector<NS::Ref<NS::Image>> m_images;
};

} // namespace fwtest
