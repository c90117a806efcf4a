#include "QVImageExtensions.h"

#include "appkit/GraphicsContext.h"

#include <QFileInfo>
#include <QImage>
#include <algorithm>

NS::Ref<NS::Image> QVImageWithContentsOfURLRespectingTemplateImageNamingConvention(const QUrl& url)
{
    if (!url.isLocalFile())
        return nullptr;
    const QString path = url.toLocalFile();
    auto image = NS::Image::imageWithContentsOfFile(path);
    if (image && QVIsTemplateImageFileName(QFileInfo(path).fileName()))
        image->setTemplate(true);
    return image;
}

bool QVIsTemplateImageFileName(const QString& fileName)
{
    QString base = fileName;
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        base.truncate(dot);
    if (base.endsWith(QStringLiteral("@2x")))
        base.chop(3);
    return base.endsWith(QStringLiteral("Template"));
}

NS::Ref<NS::Image> QVImageWithDataURI(const QString& uri)
{
    // Only data carried in the URL itself: a string from elsewhere never makes us read a file or the network.
    if (!uri.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive))
        return nullptr;
    QByteArray bytes = uri.toUtf8();
    bytes.replace(0, 5, "data:");
    return NS::Image::imageWithData(bytes);
}

NS::Ref<NS::Image> QVImageDimmedWithAlpha(const NS::Image& image, double alpha)
{
    const NS::Size size = image.size();
    auto dimmed = NS::make<NS::Image>(size);
    dimmed->lockFocus();
    image.drawInRect(NS::Rect{NS::ZeroPoint, size}, NS::ZeroRect, NS::CompositingOperation::SourceOver,
                     std::clamp(alpha, 0.0, 1.0), true);
    dimmed->unlockFocus();
    return dimmed;
}

namespace {

// The image drawn with copy compositing, high interpolation, into the largest centred rectangle of its
// aspect ratio that fits the representation's point size.
NS::Ref<NS::BitmapImageRep> drawnRepresentation(const NS::Image& image, NS::Size points, double scale)
{
    const int w = std::max(1, int(std::lround(points.width * scale)));
    const int h = std::max(1, int(std::lround(points.height * scale)));
    QImage pixels(w, h, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    auto rep = NS::make<NS::BitmapImageRep>(pixels, points);
    const NS::Size source = image.size();
    if (source.width <= 0 || source.height <= 0)
        return rep;
    {
        auto context = NS::GraphicsContext::graphicsContextWithBitmapImageRep(rep);
        NS::GraphicsContext::Scope scope(context.get());
        context->setImageInterpolation(NS::ImageInterpolation::High);
        const double factor = std::min(points.width / source.width, points.height / source.height);
        const NS::Size fitted{source.width * factor, source.height * factor};
        const NS::Rect target{NS::Point{(points.width - fitted.width) / 2, (points.height - fitted.height) / 2}, fitted};
        image.drawInRect(target, NS::ZeroRect, NS::CompositingOperation::Copy, 1.0, true);
    }
    return rep;
}

NS::Ref<NS::BitmapImageRep> withPointSize(const NS::Ref<NS::BitmapImageRep>& rep, NS::Size size)
{
    if (rep->size() == size)
        return rep;
    return NS::make<NS::BitmapImageRep>(rep->qimage(), size);
}

} // namespace

NS::Ref<NS::Image> QVImageScaledToSize(const NS::Image& image, NS::Size size)
{
    const int w1 = int(std::lround(size.width)), h1 = int(std::lround(size.height));
    NS::Ref<NS::BitmapImageRep> oneX, twoX;
    bool oneXDone = false, twoXDone = false;
    // A representation with the right pixels becomes the candidate of its kind; one that also has the right
    // point size ends the search for that kind.
    for (const auto& rep : image.representations()) {
        if (oneXDone && twoXDone)
            break;
        if (!oneXDone && rep->pixelsWide() == w1 && rep->pixelsHigh() == h1) {
            oneX = rep;
            oneXDone = rep->size() == size;
        } else if (!twoXDone && rep->pixelsWide() == 2 * w1 && rep->pixelsHigh() == 2 * h1) {
            twoX = rep;
            twoXDone = rep->size() == size;
        }
    }
    auto scaled = NS::make<NS::Image>(size);
    scaled->addRepresentation(oneX ? withPointSize(oneX, size) : drawnRepresentation(image, size, 1));
    scaled->addRepresentation(twoX ? withPointSize(twoX, size) : drawnRepresentation(image, size, 2));
    return scaled;
}
