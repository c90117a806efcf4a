#include "appkit/HelpManager.h"

#include "foundation/Bundle.h"
#include "foundation/Log.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace NS {

HelpManager& HelpManager::sharedHelpManager()
{
    static HelpManager manager;
    return manager;
}

bool HelpManager::registerBooksInBundle(const Ref<Bundle>& bundle)
{
    if (!bundle)
        return false;
    const QString book = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookName")).toString();
    const QString folder = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookFolder")).toString();
    if (book.isEmpty() || folder.isEmpty())
        return false;
    // A folder of the resources, never a path that leaves them.
    if (folder.contains(QLatin1Char('/')) || folder == QLatin1String("..") || folder == QLatin1String(".")) {
        NS::Log("Help book %@: folder name %@ refused", book, folder);
        return false;
    }
    // The folder in the preferred localizations' folders first, then among the plain resources.
    QString path;
    QStringList candidates;
    for (const QString& localization : bundle->preferredLocalizations())
        candidates << bundle->resourcePath() + QLatin1Char('/') + localization + QStringLiteral(".lproj/") + folder;
    candidates << bundle->resourcePath() + QLatin1Char('/') + folder;
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isDir()) {
            path = candidate;
            break;
        }
    if (path.isEmpty()) {
        NS::Log("Help book %@: folder %@ not found in %@", book, folder, bundle->bundlePath());
        return false;
    }
    m_books.insert(book, path);
    return true;
}

QString HelpManager::folderForBook(const QString& bookID) const { return m_books.value(bookID); }

QUrl HelpManager::urlForHelpLink(const QString& link) const
{
    static const QRegularExpression form(QStringLiteral("^help:anchor=([^%\\s]+)%20bookID=(\\S+)$"));
    const QRegularExpressionMatch match = form.match(link);
    if (!match.hasMatch())
        return QUrl();
    QUrl url = urlForBook(match.captured(2));
    if (url.isValid())
        url.setFragment(match.captured(1));
    return url;
}

QUrl HelpManager::urlForBook(const QString& bookID) const
{
    const QString folder = folderForBook(bookID);
    if (folder.isEmpty())
        return QUrl();
    const QString index = folder + QStringLiteral("/index.html");
    return QUrl::fromLocalFile(QFileInfo::exists(index) ? index : folder);
}

} // namespace NS
