#include "appkit/Workspace.h"

#include "appkit/Image.h"
#include "appkit/ScriptedResponder.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>

namespace NS {

NS_DEFINE_CLASS_NAMED(Workspace, "NSWorkspace", 0)

Ref<Workspace> Workspace::sharedWorkspace()
{
    static Ref<Workspace> shared = make<Workspace>();
    return shared;
}

bool Workspace::open(const QUrl& url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    m_opened.append(url.toString());
    if (ScriptedResponder* script = ScriptedResponder::current()) {
        ScriptedResponder::Request request;
        request.kind = ScriptedResponder::Kind::OpenURL;
        request.url = url.toString();
        request.object = self();
        return script->respond(request).response == ModalResponseCode::OK;
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        QGuiApplication::platformName() == u"offscreen")
        return false;
    return QDesktopServices::openUrl(url);
}

bool Workspace::openURL(const QUrl& url) { return open(url); }

bool Workspace::openFile(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    return open(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool Workspace::selectFile(const QString& path, const QString& rootPath)
{
    const QString folder = path.isEmpty() ? rootPath : QFileInfo(path).absolutePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    return open(QUrl::fromLocalFile(folder));
}

namespace {
Ref<Image> imageFromIcon(const QIcon& icon, bool folder)
{
    auto image = make<Image>(Size{32, 32});
    for (int px : {32, 64}) {
        QImage pixels;
        if (!icon.isNull())
            pixels = icon.pixmap(px, px).toImage();
        if (pixels.isNull() || pixels.width() < px / 2) {
            // A plain drawn icon where the desktop has no theme (offscreen, headless).
            pixels = QImage(px, px, QImage::Format_ARGB32_Premultiplied);
            pixels.fill(Qt::transparent);
            QPainter p(&pixels);
            p.setRenderHint(QPainter::Antialiasing, true);
            const double u = px / 32.0;
            if (folder) {
                p.setBrush(QColor(0x6f, 0xa8, 0xdc));
                p.setPen(QPen(QColor(0x3d, 0x79, 0xb0), u));
                p.drawRoundedRect(QRectF(3 * u, 8 * u, 26 * u, 19 * u), 2 * u, 2 * u);
                p.drawRoundedRect(QRectF(3 * u, 5 * u, 11 * u, 5 * u), 1.5 * u, 1.5 * u);
            } else {
                p.setBrush(Qt::white);
                p.setPen(QPen(QColor(0x80, 0x80, 0x80), u));
                p.drawRect(QRectF(7 * u, 3 * u, 18 * u, 26 * u));
            }
        }
        image->addRepresentation(make<BitmapImageRep>(pixels, Size{32, 32}));
    }
    return image;
}
} // namespace

Ref<Image> Workspace::iconForFile(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return imageFromIcon(QIcon::fromTheme(QStringLiteral("folder")), true);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    return imageFromIcon(QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName())), false);
}

Ref<Image> Workspace::iconForFileType(const QString& typeOrExtension)
{
    if (typeOrExtension == u"public.folder")
        return imageFromIcon(QIcon::fromTheme(QStringLiteral("folder")), true);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + typeOrExtension,
                                                           QMimeDatabase::MatchExtension);
    return imageFromIcon(QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName())), false);
}

} // namespace NS
