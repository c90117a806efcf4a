#include "FWMApplicationIcon.h"

#include "appkit/Workspace.h"
#include "foundation/Bundle.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

const QString kUnixCommandImageName = QStringLiteral("UnixCommand");

// The bundle's own icon, nil when the folder is no bundle or names no icon it holds.
NS::Ref<NS::Image> appIconOfBundle(const QString& path)
{
    const auto bundle = NS::Bundle::bundleWithPath(path);
    if (!bundle)
        return nullptr;
    const QString name = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleIconFile")).toString();
    if (name.isEmpty() || name.contains(u'/'))
        return nullptr;
    for (const QString& candidate : {name, name + QStringLiteral(".png"), name + QStringLiteral(".svg")}) {
        const QString file = bundle->resourcePath() + u'/' + candidate;
        if (QFileInfo(file).isFile())
            if (auto image = NS::Image::imageWithContentsOfFile(file))
                return image;
    }
    return nullptr;
}

// A terminal window with a prompt, 32 by 32 points at twice the pixels.
NS::Ref<NS::Image> drawnUnixCommandIcon()
{
    QImage pixels(64, 64, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    QPainter p(&pixels);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(4, 8, 56, 48), 6, 6);
    p.fillPath(frame, QColor(40, 40, 40));
    p.setPen(QPen(QColor(150, 150, 150), 2));
    p.drawPath(frame);
    p.fillRect(QRectF(5, 9, 54, 8), QColor(170, 170, 170));
    p.setPen(QPen(QColor(80, 220, 90), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(14, 26), QPointF(24, 34), QPointF(14, 42)}));
    p.drawLine(QPointF(28, 44), QPointF(42, 44));
    p.end();
    auto image = NS::make<NS::Image>(NS::Size{32, 32});
    image->addRepresentation(NS::make<NS::BitmapImageRep>(pixels, NS::Size{32, 32}));
    return image;
}

} // namespace

NS::Ref<NS::Image> FWMSystemIconForFile(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return nullptr;
    if (auto icon = appIconOfBundle(path))
        return icon;
    return NS::Workspace::sharedWorkspace()->iconForFile(path);
}

NS::Ref<NS::Image> FWMUnixCommandIcon()
{
    if (auto image = NS::Image::imageNamedIfPresent(kUnixCommandImageName))
        return image;
    // Registered names do not keep their images: the drawn one lives for the process.
    static const NS::Ref<NS::Image> drawn = [] {
        auto image = drawnUnixCommandIcon();
        image->setName(kUnixCommandImageName);
        return image;
    }();
    return drawn;
}
