#pragma once
// The workspace: opening URLs and files with the desktop's handlers, showing a file in the file manager,
// and file icons. With a ScriptedResponder installed (tests) every open request is recorded there (kind
// OpenURL, the URL's text) and answered by it instead of launching anything; under the offscreen Qt
// platform nothing is launched either.

#include "foundation/Object.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace NS {

class Image;

class Workspace final : public Object {
    NS_OBJECT(Workspace, Object)
public:
    static Ref<Workspace> sharedWorkspace();

    // Answers whether the request was handed on (or, scripted, whether the script said OK).
    bool openURL(const QUrl& url);
    bool openFile(const QString& path);
    // Opens the folder holding `path` (the file cannot be selected portably); an empty path opens rootPath.
    bool selectFile(const QString& path, const QString& rootPath);
    // The icon of a file by its type (the desktop's icon theme, else a generic document or folder icon);
    // never nil.
    Ref<Image> iconForFile(const QString& path);
    Ref<Image> iconForFileType(const QString& typeOrExtension);
    // Every URL asked for, in order (also the scripted and the offscreen ones).
    QStringList openedURLs() const { return m_opened; }

private:
    bool open(const QUrl& url);
    QStringList m_opened;
};

} // namespace NS
