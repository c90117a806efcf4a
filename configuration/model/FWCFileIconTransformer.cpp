#include "FWCFileIconTransformer.h"

#include "FWMiscFoundationFunctions.h"
#include "FWSimulatorAppNames.h"

#include "QVImageExtensions.h"
#include "QVWorkspaceExtensions.h"

#include "appkit/Image.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/Number.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <mutex>

NS_DEFINE_CLASS(FWCFileIconTransformer, 0)

namespace {

struct IconCache {
    QHash<QString, NS::Ref<NS::Image>> byPath;
    QHash<int, NS::Ref<NS::Image>> byType;
};

std::mutex g_cacheLock;
IconCache g_icons16, g_icons32;

IconCache* cacheForSize(NS::Size size)
{
    if (size.width == 16 && size.height == 16)
        return &g_icons16;
    if (size.width == 32 && size.height == 32)
        return &g_icons32;
    return nullptr;
}

// The package type of a bundle folder: its CFBundlePackageType, else what its extension implies.
QString packageTypeOfBundle(const QString& bundlePath)
{
    const QFileInfo info(bundlePath);
    if (!info.isDir())
        return QString();
    const auto bundle = NS::Bundle::bundleWithPath(bundlePath);
    const QString declared =
        bundle ? bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundlePackageType")).toString() : QString();
    if (!declared.isEmpty())
        return declared;
    const QString extension = info.suffix();
    if (extension == u"app")
        return QStringLiteral("APPL");
    if (extension == u"xpc")
        return QStringLiteral("XPC!");
    return QString();
}

// The bundle an executable or a bundle path belongs to (the path itself for a bundle folder).
QString bundlePathFor(const QString& path)
{
    const QString application = QVApplicationPathForExecutablePath(path);
    if (application != path)
        return application;
    // An XPC service's executable lies in Contents/MacOS of its ".xpc" folder.
    const QString contents = QStringLiteral("/Contents/MacOS/");
    const qsizetype at = path.lastIndexOf(contents);
    if (at > 0 && path.indexOf(u'/', at + contents.size()) < 0)
        return path.left(at);
    return path;
}

// An XDG desktop entry of an application: [Desktop Entry] with Type=Application. The Icon value is handed out.
bool isApplicationDesktopEntry(const QString& path, QString* icon = nullptr)
{
    if (!path.endsWith(QStringLiteral(".desktop")))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false, application = false;
    // Desktop entries are small; a huge file is not one.
    const QByteArray contents = file.read(256 * 1024);
    for (const QByteArray& raw : contents.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        if (line == "Type=Application")
            application = true;
        else if (icon && line.startsWith("Icon="))
            *icon = QString::fromUtf8(line.mid(5)).trimmed();
    }
    return application;
}

NS::Ref<NS::Image> imageFromQImage(const QImage& pixels, NS::Size size)
{
    if (pixels.isNull())
        return {};
    auto image = NS::make<NS::Image>(size);
    image->addRepresentation(NS::make<NS::BitmapImageRep>(pixels, size));
    return image;
}

// The bundle's own icon (CFBundleIconFile among its resources), nil without one.
NS::Ref<NS::Image> bundleIcon(const QString& bundlePath)
{
    const auto bundle = NS::Bundle::bundleWithPath(bundlePath);
    if (!bundle)
        return {};
    const QString name = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleIconFile")).toString();
    if (name.isEmpty() || name.contains(u'/'))
        return {};
    for (const QString& candidate : {name, name + QStringLiteral(".png"), name + QStringLiteral(".svg")}) {
        const QString file = bundle->resourcePath() + u'/' + candidate;
        if (QFileInfo(file).isFile())
            if (auto image = NS::Image::imageWithContentsOfFile(file))
                return image;
    }
    return {};
}

NS::Ref<NS::Image> applicationIcon(const QString& path)
{
    const QString bundle = bundlePathFor(path);
    if (auto icon = bundleIcon(bundle))
        return icon;
    QString iconName;
    if (isApplicationDesktopEntry(path, &iconName) && !iconName.isEmpty()) {
        if (QDir::isAbsolutePath(iconName)) {
            if (auto image = NS::Image::imageWithContentsOfFile(iconName))
                return image;
        } else {
            const QIcon themed = QIcon::fromTheme(iconName);
            if (!themed.isNull())
                if (auto image = imageFromQImage(themed.pixmap(64, 64).toImage(), NS::Size{64, 64}))
                    return image;
        }
    }
    return NS::Workspace::sharedWorkspace()->iconForFile(bundle);
}

// Plain glyphs for the status images where the app's resources have none.
QImage drawnStatusImage(const QString& name)
{
    QImage pixels(64, 64, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    QPainter painter(&pixels);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), 4));
    if (name == u"NotFound") {
        painter.setBrush(QColor(235, 235, 235));
        painter.drawEllipse(QRectF(6, 6, 52, 52));
        painter.drawLine(QPointF(20, 44), QPointF(44, 20));
    } else if (name == u"Unsupported") {
        painter.setBrush(QColor(250, 250, 250));
        painter.drawRect(QRectF(12, 6, 40, 52));
        painter.drawLine(QPointF(20, 20), QPointF(44, 44));
        painter.drawLine(QPointF(44, 20), QPointF(20, 44));
    } else if (name.startsWith(u"Caution")) {
        painter.setBrush(QColor(250, 200, 40));
        painter.drawPolygon(QPolygonF({QPointF(32, 6), QPointF(60, 56), QPointF(4, 56)}));
        painter.drawLine(QPointF(32, 22), QPointF(32, 40));
        painter.drawPoint(QPointF(32, 48));
    } else if (name == u"LinkArrow") {
        painter.drawLine(QPointF(14, 50), QPointF(50, 14));
        painter.drawLine(QPointF(28, 14), QPointF(50, 14));
        painter.drawLine(QPointF(50, 14), QPointF(50, 36));
    } else {
        painter.setBrush(QColor(30, 30, 30));
        painter.drawRoundedRect(QRectF(4, 10, 56, 44), 6, 6);
        painter.setPen(QPen(QColor(120, 230, 120), 4));
        painter.drawLine(QPointF(14, 22), QPointF(24, 32));
        painter.drawLine(QPointF(24, 32), QPointF(14, 42));
        painter.drawLine(QPointF(30, 42), QPointF(44, 42));
    }
    return pixels;
}

} // namespace

NS::Ref<NS::Image> FWCStatusImageNamed(const QString& name)
{
    if (auto image = NS::Image::imageNamedIfPresent(name))
        return image;
    auto drawn = imageFromQImage(drawnStatusImage(name), NS::Size{32, 32});
    if (!drawn->setName(name)) // registered meanwhile under that name
        if (auto image = NS::Image::imageNamedIfPresent(name))
            return image;
    return drawn;
}

FWCProcessType FWCFileIconTransformer::typeOfProcessAtPath(const QString& path)
{
    if (path.isNull())
        return FWCProcessTypeAnyProcess;
    if (path.isEmpty())
        return FWCProcessTypeUnexaminable;
    if (FWIsSimulatorAppName(path)) {
        const QString application = FWPathForSimulatorAppName(path);
        return !application.isEmpty() && QFileInfo::exists(application) ? FWCProcessTypeSimulatorApplication
                                                                         : FWCProcessTypeMissingSimulatorApplication;
    }
    if (!path.startsWith(u'/'))
        return FWCProcessTypeCommandName;
    // The kernel has no file here; rules still name it by its pseudo path.
    if (path == FWCKernelPath)
        return FWCProcessTypeExecutable;

    QFileInfo info(path);
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (target.isEmpty())
            return FWCProcessTypeUnexaminable;
        info = QFileInfo(target);
    }
    if (!info.exists())
        return FWCProcessTypeUnexaminable;
    const QString resolved = info.absoluteFilePath();

    if (info.isFile() && isApplicationDesktopEntry(resolved))
        return FWCProcessTypeApplication;
    const QString packageType = packageTypeOfBundle(bundlePathFor(resolved));
    if (packageType == u"APPL" || packageType == u"FNDR")
        return FWCProcessTypeApplication;
    if (packageType == u"XPC!")
        return FWCProcessTypeXPCService;
    if (info.isFile() && (info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther)))
        return FWCProcessTypeExecutable;
    if (info.isDir() && info.suffix() == u"wdgt")
        return FWCProcessTypeWidget;
    return FWCProcessTypeUnsupported;
}

bool FWCFileIconTransformer::isValidProcessPath(const QString& path)
{
    const FWCProcessType type = typeOfProcessAtPath(path);
    return type != FWCProcessTypeUnexaminable && type != FWCProcessTypeUnsupported
           && type != FWCProcessTypeMissingSimulatorApplication;
}

QString FWCFileIconTransformer::statusImageNameForProcessType(FWCProcessType type)
{
    switch (type) {
    case FWCProcessTypeUnexaminable:
    case FWCProcessTypeMissingSimulatorApplication:
        return QStringLiteral("NotFound");
    case FWCProcessTypeUnsupported:
        return QStringLiteral("Unsupported");
    case FWCProcessTypeCommandName:
        return QStringLiteral("LinkArrow");
    case FWCProcessTypeExecutable:
        return QStringLiteral("UnixCommand");
    default:
        return QString();
    }
}

NS::Ref<NS::Image> FWCFileIconTransformer::iconForFile(const QString& path, NS::Size size)
{
    const QString key = path.isNull() ? QStringLiteral("") : path;
    IconCache* cache = cacheForSize(size);
    if (cache) {
        std::lock_guard lock(g_cacheLock);
        if (auto found = cache->byPath.value(key))
            return found;
    }
    const FWCProcessType type = typeOfProcessAtPath(path);
    NS::Ref<NS::Image> image;
    const QString statusName = statusImageNameForProcessType(type);
    if (!statusName.isEmpty()) {
        if (cache) {
            std::lock_guard lock(g_cacheLock);
            image = cache->byType.value(type);
        }
        if (!image) {
            image = FWCStatusImageNamed(statusName);
            if (cache) {
                std::lock_guard lock(g_cacheLock);
                cache->byType.insert(type, image);
            }
        }
    } else if (type == FWCProcessTypeAnyProcess) {
        image = NS::Workspace::sharedWorkspace()->iconForFile(QStringLiteral("/Applications"));
    } else if (type == FWCProcessTypeSimulatorApplication) {
        const QString application = QVApplicationPathForExecutablePath(FWPathForSimulatorAppName(path));
        image = QVWorkspaceExtensions::iOSAppIconAtPath(*NS::Workspace::sharedWorkspace(), application);
        if (!image)
            image = NS::Workspace::sharedWorkspace()->iconForFile(application);
    } else {
        image = applicationIcon(path);
    }
    if (!image)
        image = FWCStatusImageNamed(QStringLiteral("NotFound"));
    NS::Ref<NS::Image> scaled = QVImageScaledToSize(*image, size);
    if (cache) {
        std::lock_guard lock(g_cacheLock);
        cache->byPath.insert(key, scaled);
    }
    return scaled;
}

QVariant FWCFileIconTransformer::transformedValue(const QVariant& value) const
{
    const QString path = value.isValid() && !NS::holdsObject(value) ? value.toString() : QString();
    return NS::wrap(iconForFile(path, NS::Size{32, 32}));
}

void FWCFileIconTransformer::resetIconCachesForTesting()
{
    std::lock_guard lock(g_cacheLock);
    g_icons16 = IconCache();
    g_icons32 = IconCache();
}
