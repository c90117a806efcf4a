#include "appkit/SavePanel.h"

#include "appkit/ScriptedResponder.h"
#include "foundation/Error.h"
#include "foundation/RunLoop.h"

#include <QFileDialog>
#include <QFileInfo>

namespace NS {

NS_DEFINE_CLASS_NAMED(SavePanel, "NSSavePanel", 0)

namespace {
constexpr int kMaxAsks = 100; // a script that keeps offering refused choices ends as a cancel
}

SavePanel::SavePanel() : Panel(makeRect(0, 0, 480, 320), WindowStyleMaskTitled | WindowStyleMaskResizable)
{
    setTitle(QStringLiteral("Save"));
    m_prompt = QStringLiteral("Save");
}

QString SavePanel::pathWithAllowedExtension(const QString& path) const
{
    if (m_types.isEmpty() || path.isEmpty())
        return path;
    const QString suffix = QFileInfo(path).suffix();
    for (const QString& t : m_types)
        if (suffix.compare(t, Qt::CaseInsensitive) == 0)
            return path;
    if (m_otherTypes && !suffix.isEmpty())
        return path;
    return path + u'.' + m_types.front();
}

ModalResponse SavePanel::ask(Window* parent, QStringList* paths)
{
    if (auto* script = ScriptedResponder::current()) {
        ScriptedResponder::Request request;
        request.kind = m_isOpen ? ScriptedResponder::Kind::OpenPanel : ScriptedResponder::Kind::SavePanel;
        request.messageText = title();
        request.informativeText = m_message;
        request.object = self();
        request.parentWindow = parent;
        const auto answer = script->respond(request);
        *paths = answer.paths;
        return answer.response;
    }
    // A person answers through the platform's dialog.
    QString filter;
    if (!m_types.isEmpty()) {
        QStringList globs;
        for (const QString& t : m_types)
            globs << QStringLiteral("*.") + t;
        filter = globs.join(u' ');
    }
    const QString start = QDir(m_directory.toLocalFile()).filePath(m_name);
    const QString chosen = QFileDialog::getSaveFileName(nullptr, title(), start, filter);
    if (chosen.isEmpty())
        return ModalResponseCode::Cancel;
    *paths = {chosen};
    return ModalResponseCode::OK;
}

bool SavePanel::accept(const QStringList& paths)
{
    if (paths.isEmpty())
        return false;
    const QUrl url = QUrl::fromLocalFile(pathWithAllowedExtension(paths.front()));
    if (auto d = panelDelegate()) {
        Ref<Error> error;
        if (auto ok = d->validateURL(this, url, &error); ok && !*ok)
            return false;
    }
    m_url = url;
    m_directory = QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath());
    m_name = QFileInfo(url.toLocalFile()).fileName();
    return true;
}

ModalResponse SavePanel::run(Window* parent)
{
    for (int i = 0; i < kMaxAsks; ++i) {
        QStringList paths;
        const ModalResponse response = ask(parent, &paths);
        if (response != ModalResponseCode::OK)
            return ModalResponseCode::Cancel;
        if (accept(paths))
            return ModalResponseCode::OK;
    }
    return ModalResponseCode::Cancel;
}

ModalResponse SavePanel::runModal() { return run(nullptr); }

void SavePanel::beginSheetModalForWindow(const Ref<Window>& window, std::function<void(ModalResponse)> handler)
{
    const ModalResponse response = run(window.get());
    // Answered after the caller has returned, as a sheet ends on a later pass of the loop.
    auto keep = std::static_pointer_cast<SavePanel>(self());
    RunLoop::main()->perform({RunLoopCommonModes}, [keep, handler = std::move(handler), response] {
        if (handler)
            handler(response);
    });
}

} // namespace NS
