#include "appkit/Workspace.h"

#include "appkit/HelpManager.h"
#include "appkit/Image.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Bundle.h"
#include "foundation/CopyFile.h"
#include "foundation/Log.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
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
enum class IconKind { Document, Folder, Program };

// The icon at 32 points (32 and 64 pixels). Where the desktop has no icon at all (no theme installed), a
// plain drawn one of the kind, so that an icon is never blank.
Ref<Image> imageFromIcon(const QIcon& icon, IconKind kind)
{
    auto image = make<Image>(Size{32, 32});
    for (int px : {32, 64}) {
        QImage pixels;
        if (!icon.isNull())
            pixels = icon.pixmap(px, px).toImage();
        if (pixels.isNull() || pixels.width() < px / 2) {
            pixels = QImage(px, px, QImage::Format_ARGB32_Premultiplied);
            pixels.fill(Qt::transparent);
            QPainter p(&pixels);
            p.setRenderHint(QPainter::Antialiasing, true);
            const double u = px / 32.0;
            if (kind == IconKind::Folder) {
                p.setBrush(QColor(0x6f, 0xa8, 0xdc));
                p.setPen(QPen(QColor(0x3d, 0x79, 0xb0), u));
                p.drawRoundedRect(QRectF(3 * u, 8 * u, 26 * u, 19 * u), 2 * u, 2 * u);
                p.drawRoundedRect(QRectF(3 * u, 5 * u, 11 * u, 5 * u), 1.5 * u, 1.5 * u);
            } else if (kind == IconKind::Program) {
                // A terminal window with a prompt.
                p.setBrush(QColor(0x2e, 0x34, 0x36));
                p.setPen(QPen(QColor(0x1a, 0x1e, 0x1f), u));
                p.drawRoundedRect(QRectF(3 * u, 5 * u, 26 * u, 22 * u), 3 * u, 3 * u);
                p.setPen(QPen(QColor(0xee, 0xee, 0xec), 2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawPolyline(QPolygonF({QPointF(8 * u, 12 * u), QPointF(12 * u, 15.5 * u), QPointF(8 * u, 19 * u)}));
                p.drawLine(QPointF(14 * u, 20 * u), QPointF(21 * u, 20 * u));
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

// The icon theme's icon of that name, else of `otherName`. Theme icons are pixmaps, which need a GUI
// application: without one, no icon (a drawn one stands in).
QIcon themeIcon(const QString& name, const QString& otherName = {})
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    return otherName.isEmpty() ? QIcon::fromTheme(name) : QIcon::fromTheme(name, QIcon::fromTheme(otherName));
}

// The XDG data folders, the user's first ($XDG_DATA_HOME, else ~/.local/share; then $XDG_DATA_DIRS, else
// /usr/local/share and /usr/share).
QStringList dataDirs()
{
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    QStringList dirs{home};
    const QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    for (const QString& dir : (system.isEmpty() ? QStringLiteral("/usr/local/share:/usr/share") : system).split(u':', Qt::SkipEmptyParts))
        dirs << dir;
    return dirs;
}

// Icon themes are looked up in the icons folder of each data folder (the freedesktop layout),
// icons outside themes in their pixmaps folders; read again when the data folders change. Without a desktop
// theme (a bare X server, offscreen) the fallback theme is Adwaita, which scripts/setup installs.
void useIconThemesOfDataDirs()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    static QStringList applied;
    const QStringList dirs = dataDirs();
    if (dirs == applied)
        return;
    applied = dirs;
    QStringList paths{QDir::homePath() + QStringLiteral("/.icons")};
    for (const QString& dir : dirs)
        paths << dir + QStringLiteral("/icons");
    paths << QStringLiteral(":/icons");
    QIcon::setThemeSearchPaths(paths);
    // Icons outside any theme, where older programs put theirs.
    QStringList pixmaps;
    for (const QString& dir : dirs)
        pixmaps << dir + QStringLiteral("/pixmaps");
    QIcon::setFallbackSearchPaths(pixmaps);
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("hicolor"));
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

// The program named by a desktop entry's Exec (or TryExec) value: its first word, without quotes and
// without a leading "env VAR=value ...".
QString commandOfExec(const QString& exec)
{
    QStringList words;
    QString word;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if (c == u'\\' && quoted && i + 1 < exec.size()) {
            word += exec.at(++i);
        } else if (c.isSpace() && !quoted) {
            if (any || !word.isEmpty())
                words << word;
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.isEmpty())
        words << word;
    qsizetype i = 0;
    if (i < words.size() && QFileInfo(words[i]).fileName() == u"env")
        for (++i; i < words.size() && words[i].contains(u'=') && !words[i].startsWith(u'/'); ++i) {
        }
    return i < words.size() ? words[i] : QString();
}

// The Icon value of the first desktop entry (applications/**/*.desktop in the data folders) whose Exec or
// TryExec names `program`: by the same path (also through links), or by a bare name equal to its file name.
QString desktopEntryIconForProgram(const QString& program)
{
    const QFileInfo info(program);
    const QString canonical = info.canonicalFilePath();
    auto names = [&](const QString& command) {
        if (command.isEmpty())
            return false;
        if (!command.contains(u'/'))
            return command == info.fileName();
        return command == program || (!canonical.isEmpty() && QFileInfo(command).canonicalFilePath() == canonical);
    };
    for (const QString& dir : dataDirs()) {
        QStringList files;
        QDirIterator it(dir + QStringLiteral("/applications"), {QStringLiteral("*.desktop")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString& path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > 1 << 20)
                continue;
            bool inEntry = false;
            QString exec, tryExec, icon;
            bool hidden = false;
            while (!file.atEnd()) {
                const QString line = QString::fromUtf8(file.readLine()).trimmed();
                if (line.startsWith(u'[')) {
                    inEntry = line == u"[Desktop Entry]";
                    continue;
                }
                if (!inEntry)
                    continue;
                const qsizetype eq = line.indexOf(u'=');
                if (eq <= 0)
                    continue;
                const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
                if (key == u"Exec")
                    exec = value;
                else if (key == u"TryExec")
                    tryExec = value;
                else if (key == u"Icon")
                    icon = value;
                else if (key == u"Hidden")
                    hidden = value == u"true";
            }
            if (!hidden && !icon.isEmpty() && (names(tryExec) || names(commandOfExec(exec))))
                return icon;
        }
    }
    return {};
}

bool isProgram(const QFileInfo& info)
{
    return info.isFile() && (info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
}

// A program's icon: its desktop entry's icon (a file, or a name in the icon theme), else the theme's
// generic program icon.
Ref<Image> programIcon(const QString& path)
{
    const QString icon = desktopEntryIconForProgram(path);
    if (QDir::isAbsolutePath(icon)) {
        if (auto image = Image::imageWithContentsOfFile(icon)) {
            image->setSize(Size{32, 32});
            return image;
        }
    } else if (!icon.isEmpty()) {
        const QIcon themed = themeIcon(icon);
        if (!themed.isNull())
            return imageFromIcon(themed, IconKind::Program);
    }
    return imageFromIcon(themeIcon(QStringLiteral("application-x-executable")), IconKind::Program);
}
} // namespace

Ref<Image> Workspace::iconForFile(const QString& path)
{
    useIconThemesOfDataDirs();
    const QFileInfo info(path);
    // An application bundle is shown as the program it runs.
    if (info.isDir() && info.suffix() == u"app")
        if (const auto bundle = Bundle::bundleWithPath(path); bundle && isProgram(QFileInfo(bundle->executablePath())))
            return programIcon(bundle->executablePath());
    if (info.isDir())
        return imageFromIcon(themeIcon(QStringLiteral("folder")), IconKind::Folder);
    if (isProgram(info))
        return programIcon(path);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    return imageFromIcon(themeIcon(type.iconName(), type.genericIconName()), IconKind::Document);
}

Ref<Image> Workspace::iconForFileType(const QString& typeOrExtension)
{
    useIconThemesOfDataDirs();
    if (typeOrExtension == u"public.folder")
        return imageFromIcon(themeIcon(QStringLiteral("folder")), IconKind::Folder);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + typeOrExtension,
                                                           QMimeDatabase::MatchExtension);
    return imageFromIcon(themeIcon(type.iconName(), type.genericIconName()), IconKind::Document);
}

} // namespace NS
