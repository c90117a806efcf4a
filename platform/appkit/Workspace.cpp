#include "appkit/Workspace.h"

#include "appkit/HelpManager.h"
#include "appkit/Image.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/CopyFile.h"
#include "foundation/Log.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>

#include <cstdio>

namespace NS {

NS_DEFINE_CLASS_NAMED(Workspace, "NSWorkspace", 0)

Ref<Workspace> Workspace::sharedWorkspace()
{
    static Ref<Workspace> shared = make<Workspace>();
    return shared;
}

bool Workspace::open(const QUrl& given)
{
    if (!given.isValid() || given.isEmpty())
        return false;
    // A help link opens the page of a registered help book; one of no registered book opens nothing.
    QUrl url = given;
    if (given.scheme() == u"help") {
        url = HelpManager::sharedHelpManager().urlForHelpLink(given.toString(QUrl::FullyEncoded));
        if (!url.isValid()) {
            NS::Log("No help book answers %@", given.toString());
            return false;
        }
    }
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

// --- file operations -------------------------------------------------------------------------------------

namespace {

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u"..";
}

// Whether anything (also a dangling link) is at the path.
bool itemExists(const QString& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

bool copyItem(const QString& from, const QString& to)
{
    if (itemExists(to))
        return false;
    return copyfile(from, to, nullptr, COPYFILE_ALL | COPYFILE_RECURSIVE | COPYFILE_NOFOLLOW_SRC) == 0;
}

bool removeItem(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool moveItem(const QString& from, const QString& to)
{
    if (itemExists(to))
        return false;
    if (QFile::rename(from, to) || ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    // Another file system: copy, then remove the original only when the copy is complete.
    return copyItem(from, to) && removeItem(from);
}

QString duplicateName(const QString& folder, const QString& name)
{
    const QFileInfo info(name);
    const QString base = info.isDir() || info.suffix().isEmpty() ? name : info.completeBaseName();
    const QString ext = base == name ? QString() : QStringLiteral(".") + info.suffix();
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? base + QStringLiteral(" copy") + ext
                                         : base + QStringLiteral(" copy %1").arg(n) + ext;
        if (!itemExists(folder + u'/' + candidate))
            return candidate;
    }
}

} // namespace

bool Workspace::performFileOperation(const QString& operation, const QString& source, const QString& destination,
                                     const QStringList& files, long* tag)
{
    m_fileOperations.append({operation, source, destination, files});
    bool ok = !source.isEmpty() && QFileInfo(source).isDir();
    const bool needsDestination = operation == u"move" || operation == u"copy" || operation == u"link";
    if (needsDestination && !QFileInfo(destination).isDir())
        ok = false;
    const bool known = needsDestination || operation == u"duplicate" || operation == u"destroy" || operation == u"recycle";
    ok = ok && known;
    for (const QString& name : files) {
        if (!ok)
            break;
        if (!isPlainFileName(name)) {
            ok = false;
            break;
        }
        const QString from = source + u'/' + name;
        if (!itemExists(from)) {
            ok = false;
            break;
        }
        const QString to = destination + u'/' + name;
        if (operation == u"move")
            ok = moveItem(from, to);
        else if (operation == u"copy")
            ok = copyItem(from, to);
        else if (operation == u"link")
            ok = !itemExists(to) && QFile::link(QFileInfo(from).absoluteFilePath(), to);
        else if (operation == u"duplicate")
            ok = copyItem(from, source + u'/' + duplicateName(source, name));
        else if (operation == u"destroy")
            ok = removeItem(from);
        else if (operation == u"recycle")
            ok = QFile::moveToTrash(from);
    }
    if (tag)
        *tag = ok ? 0 : -1;
    return ok;
}

bool Workspace::isFilePackageAtPath(const QString& path) const
{
    static const QStringList extensions = {
        QStringLiteral("app"),    QStringLiteral("appex"),  QStringLiteral("bundle"),    QStringLiteral("framework"),
        QStringLiteral("kext"),   QStringLiteral("plugin"), QStringLiteral("xpc"),       QStringLiteral("prefPane"),
        QStringLiteral("rtfd"),   QStringLiteral("pkg"),    QStringLiteral("mpkg"),      QStringLiteral("wdgt"),
        QStringLiteral("qlgenerator"), QStringLiteral("mdimporter"), QStringLiteral("saver"), QStringLiteral("playground"),
    };
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    return extensions.contains(info.suffix(), Qt::CaseInsensitive);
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
