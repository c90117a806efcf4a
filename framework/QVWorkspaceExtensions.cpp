#include "QVWorkspaceExtensions.h"

#include "QVBundleExtensions.h"
#include "QVColorExtensions.h"
#include "QVFileManagerExtensions.h"
#include "QVTypedAccessors.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/ImageCell.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"

#include <QFileInfo>
#include <QHash>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace QVWorkspaceExtensions {

namespace {

constexpr double kIconSide = 240;
constexpr double kCanvasSide = 256;

QString parentFolder(const QString& path)
{
    const QString parent = QFileInfo(path).path();
    return parent.isEmpty() ? QStringLiteral(".") : parent;
}

NS::Ref<NS::Image> whiteImage(NS::Size size, const std::function<void()>& drawOver)
{
    auto image = NS::make<NS::Image>(size);
    image->lockFocus();
    NS::Color::whiteColor()->setFill();
    NS::NSRectFill(NS::makeRect(0, 0, size.width, size.height));
    if (drawOver)
        drawOver();
    image->unlockFocus();
    return image;
}

// The list of icon names: nullopt when there is none (or a malformed one).
std::optional<QVariantList> iconNameList(const NS::Bundle& bundle)
{
    const QVariantMap info = bundle.infoDictionary();
    const QVariant icons = QVTypedAccessors::dictionaryForKey(info, QStringLiteral("CFBundleIcons"));
    if (!icons.isValid())
        return std::nullopt;
    std::optional<QVariantList> list;
    const QVariant primary = icons.toMap().value(QStringLiteral("CFBundlePrimaryIcon"));
    if (primary.typeId() == QMetaType::QString) {
        list = QVariantList{primary};
    } else if (primary.typeId() == QMetaType::QVariantMap) {
        const QVariant files = QVTypedAccessors::arrayForKey(primary.toMap(), QStringLiteral("CFBundleIconFiles"));
        if (files.isValid())
            list = files.toList();
    }
    if (!list) {
        const QVariant files = QVTypedAccessors::arrayForKey(info, QStringLiteral("CFBundleIconFiles"));
        if (files.isValid())
            list = files.toList();
    }
    return list;
}

} // namespace

bool performFileOperation(NS::Workspace& workspace, const QString& operation, const QStringList& sources,
                          const QString& destination)
{
    QHash<QString, QStringList> byFolder;
    QStringList order;
    for (const QString& source : sources) {
        const QString folder = parentFolder(source);
        if (!byFolder.contains(folder))
            order.append(folder);
        byFolder[folder].append(QFileInfo(source).fileName());
    }
    bool ok = true;
    for (const QString& folder : order)
        if (!workspace.performFileOperation(operation, folder, destination, byFolder.value(folder), nullptr))
            ok = false;
    return ok;
}

bool isFilePackageAtPath(NS::Workspace& workspace, const QString& path, bool includingParents)
{
    if (!includingParents)
        return workspace.isFilePackageAtPath(path);
    bool found = false;
    QVFileManagerExtensions::enumerateParentsOfItemAtPath(path, [&](const QString& p, bool& stop) {
        if (workspace.isFilePackageAtPath(p)) {
            found = true;
            stop = true;
        }
    });
    return found;
}

namespace detail {

NS::Ref<NS::Image> iOSIconForBundle(NS::Workspace&, const NS::Bundle& bundle)
{
    const auto list = iconNameList(bundle);
    if (!list || list->isEmpty())
        return nullptr;
    QStringList candidates;
    for (const QVariant& element : *list) {
        if (element.typeId() != QMetaType::QString)
            return nullptr;
        QString name = element.toString();
        if (name.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
            name.chop(4);
        const bool scaled = name.endsWith(QStringLiteral("@2x")) || name.endsWith(QStringLiteral("@3x"));
        for (const QString& c : scaled ? QStringList{name} : QStringList{name, name + QStringLiteral("@2x"), name + QStringLiteral("@3x")})
            if (!candidates.contains(c))
                candidates.append(c);
    }
    QString best;
    qint64 bestSize = 0;
    for (const QString& c : candidates) {
        const QString file = bundle.pathForResource(c, QStringLiteral("png"));
        if (file.isEmpty())
            continue;
        const QFileInfo info(file);
        const qint64 size = info.isFile() ? info.size() : 0;
        if (size > bestSize) {
            bestSize = size;
            best = file;
        }
    }
    if (best.isEmpty())
        return nullptr;
    auto rep = NS::BitmapImageRep::imageRepWithContentsOfFile(best);
    if (!rep)
        return nullptr;
    auto image = NS::make<NS::Image>(rep->size());
    image->addRepresentation(rep);
    return image;
}

NS::Ref<NS::Image> appIconGrid(NS::Size size)
{
    return whiteImage(size, [size] {
        const double w = size.width, h = size.height;
        const double cx = std::floor(w / 2), cy = std::floor(h / 2);
        NS::BezierPath path;
        path.setLineWidth(1);
        path.moveToPoint({0, 0});
        path.lineToPoint({w, h});
        path.moveToPoint({0, h});
        path.lineToPoint({w, 0});
        for (double dy : {104.0, 45.0, 0.0, -45.0, -104.0}) {
            path.moveToPoint({0, cy + dy});
            path.lineToPoint({w, cy + dy});
        }
        for (double dx : {-104.0, -45.0, 0.0, 45.0, 104.0}) {
            path.moveToPoint({cx + dx, 0});
            path.lineToPoint({cx + dx, h});
        }
        for (double r : {45.0, 63.0, 104.0})
            path.appendBezierPathWithOvalInRect(NS::makeRect(cx - r, cy - r, 2 * r, 2 * r));
        NS::Color::colorWithSRGBRed(0.25, 0.25, 0.25, 1)->setStroke();
        path.stroke();
    });
}

void appendAppIconOutline(NS::BezierPath& path, NS::Size size)
{
    const double w = size.width, h = size.height;
    const auto at = [w, h](double x, double y) { return NS::Point{x * w, y * h}; };
    // Each curve: end point, first control point, second control point.
    static const double curves[][6] = {
        {0.86, 0.98, 0.78, 1, 0.81, 1},          {0.98, 0.86, 0.92, 0.96, 0.96, 0.92}, {1, 0.66, 1, 0.81, 1, 0.78},
        {1, 0.34, 1, 0.34, 1, 0.34},             {0.98, 0.14, 1, 0.22, 1, 0.19},       {0.86, 0.02, 0.96, 0.08, 0.92, 0.04},
        {0.66, 0, 0.81, 0, 0.78, 0},             {0.34, 0, 0.34, 0, 0.34, 0},          {0.14, 0.02, 0.22, 0, 0.19, 0},
        {0.02, 0.14, 0.08, 0.04, 0.04, 0.08},    {0, 0.34, 0, 0.19, 0, 0.22},          {0, 0.66, 0, 0.66, 0, 0.66},
        {0.02, 0.86, 0, 0.78, 0, 0.81},          {0.14, 0.98, 0.04, 0.92, 0.08, 0.96}, {0.34, 1, 0.19, 1, 0.22, 1},
    };
    path.moveToPoint(at(0.34, 1));
    path.lineToPoint(at(0.66, 1));
    for (const auto& c : curves)
        path.curveToPoint(at(c[0], c[1]), at(c[2], c[3]), at(c[4], c[5]));
    path.closePath();
}

NS::Ref<NS::Image> maskedAndShadowedIcon(const NS::Image& icon, NS::Size canvas)
{
    const NS::Size size = icon.size();
    auto mask = whiteImage(size, [size] {
        NS::BezierPath outline;
        appendAppIconOutline(outline, size);
        NS::Color::blackColor()->setFill();
        outline.fill();
    });
    const auto reps = mask->representations();
    if (reps.isEmpty())
        return nullptr;
    auto masked = NS::imageByApplyingMask(icon, *reps.first());
    if (!masked)
        return nullptr;
    auto result = NS::make<NS::Image>(canvas);
    result->lockFocus();
    NS::GraphicsContext::saveGraphicsState();
    QVSetShadowWithColor(NS::Color::shadowColor()->colorWithAlphaComponent(0.5), NS::Size{0, 0}, 8);
    masked->drawInRect(NS::makeRect((canvas.width - size.width) / 2, (canvas.height - size.height) / 2, size.width,
                                    size.height),
                       NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0);
    NS::GraphicsContext::restoreGraphicsState();
    result->unlockFocus();
    return result;
}

} // namespace detail

NS::Ref<NS::Image> genericIOSAppIcon(NS::Workspace&)
{
    return detail::maskedAndShadowedIcon(*detail::appIconGrid({kIconSide, kIconSide}), {kCanvasSide, kCanvasSide});
}

NS::Ref<NS::Image> iOSAppIconAtPath(NS::Workspace& workspace, const QString& path)
{
    QString p = path;
    bool uiServices = false;
    if (QFileInfo(p).suffix() == u"appex") {
        auto extension = QVBundleExtensions::bundleWithPath(p, true);
        const QVariant ext = extension ? extension->infoDictionary().value(QStringLiteral("NSExtension")) : QVariant();
        const QString point = ext.toMap().value(QStringLiteral("NSExtensionPointIdentifier")).toString();
        if (point == u"com.apple.ui-services") {
            uiServices = true;
        } else {
            const qsizetype at = p.lastIndexOf(QStringLiteral(".app/"));
            if (at < 0)
                return genericIOSAppIcon(workspace);
            p = p.left(at + 4);
        }
    }
    auto bundle = QVBundleExtensions::bundleWithPath(p, true);
    if (!bundle)
        return nullptr;
    auto icon = detail::iOSIconForBundle(workspace, *bundle);
    const NS::Size side{kIconSide, kIconSide};
    if (icon)
        icon->setSize(side);
    if (uiServices) {
        icon = whiteImage(side, [icon, side] {
            if (!icon)
                return;
            icon->setTemplate(true);
            auto cell = NS::make<NS::ImageCell>(icon);
            cell->drawInteriorWithFrame(NS::makeRect(0, 0, side.width, side.height), nullptr);
        });
    } else if (!icon) {
        icon = detail::appIconGrid(side);
    }
    return detail::maskedAndShadowedIcon(*icon, {kCanvasSide, kCanvasSide});
}

} // namespace QVWorkspaceExtensions
