#include "appkit/OpenPanel.h"

#include "appkit/ScriptedResponder.h"

#include <QFileDialog>
#include <QFileInfo>

namespace NS {

NS_DEFINE_CLASS_NAMED(OpenPanel, "NSOpenPanel", 0)

OpenPanel::OpenPanel()
{
    m_isOpen = true;
    setTitle(QStringLiteral("Open"));
    setPrompt(QStringLiteral("Open"));
}

ModalResponse OpenPanel::ask(Window* parent, QStringList* paths)
{
    if (ScriptedResponder::current())
        return SavePanel::ask(parent, paths);
    QStringList chosen;
    const QString start = directoryURL().toLocalFile();
    if (m_directories && !m_files) {
        const QString dir = QFileDialog::getExistingDirectory(nullptr, title(), start);
        if (!dir.isEmpty())
            chosen << dir;
    } else {
        QString filter;
        QStringList globs;
        for (const QString& t : allowedFileTypes())
            globs << QStringLiteral("*.") + t;
        filter = globs.join(u' ');
        if (m_multiple)
            chosen = QFileDialog::getOpenFileNames(nullptr, title(), start, filter);
        else if (QString one = QFileDialog::getOpenFileName(nullptr, title(), start, filter); !one.isEmpty())
            chosen << one;
    }
    *paths = chosen;
    return chosen.isEmpty() ? ModalResponseCode::Cancel : ModalResponseCode::OK;
}

bool OpenPanel::accept(const QStringList& paths)
{
    if (paths.isEmpty() || (!m_multiple && paths.size() > 1))
        return false;
    QList<QUrl> urls;
    for (const QString& p : paths) {
        const QFileInfo info(p);
        if (!info.exists() || (info.isDir() && !m_directories) || (!info.isDir() && !m_files))
            return false;
        if (!info.isDir() && !allowedFileTypes().isEmpty() && !allowedFileTypes().contains(info.suffix(), Qt::CaseInsensitive))
            return false;
        urls << QUrl::fromLocalFile(info.absoluteFilePath());
    }
    if (auto d = panelDelegate())
        for (const QUrl& u : urls) {
            Ref<Error> error;
            if (auto ok = d->validateURL(this, u, &error); ok && !*ok)
                return false;
        }
    m_urls = urls;
    return true;
}

} // namespace NS
