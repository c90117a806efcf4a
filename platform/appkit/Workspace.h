#pragma once
// The workspace: opening URLs and files with the desktop's handlers, showing a file in the file manager,
// and file icons. With a ScriptedResponder installed (tests) every open request is recorded there (kind
// OpenURL, the URL's text) and answered by it instead of launching anything; under the offscreen Qt
// platform nothing is launched either.
//
// File operations act at once on the files named in a source folder: "move", "copy" and "link" (a symbolic
// link in the destination to each file) into a destination folder, "duplicate" (a copy beside the file,
// "name copy"), "destroy" (removed for good) and "recycle" (into the desktop's trash). An existing target is
// never overwritten; a file name with a "/" or a name "." or ".." is refused. Every call is recorded for tests.
// A file package is a folder with one of the package extensions (app, appex, bundle, framework, kext, ...).

#include "foundation/Object.h"

#include <QString>
#include <QStringList>
#include <QList>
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
    // never nil. A program (a file that may be executed) has the icon of its desktop entry (an entry in
    // applications/ of the XDG data folders whose Exec or TryExec names it; its Icon is a file or a name in
    // the icon theme), else the theme's generic program icon "application-x-executable", else a drawn one.
    // An application bundle (a folder "X.app") has the icon of the program it runs.
    Ref<Image> iconForFile(const QString& path);
    Ref<Image> iconForFileType(const QString& typeOrExtension);
    // Every URL asked for, in order (also the scripted and the offscreen ones).
    QStringList openedURLs() const { return m_opened; }

    // Answers whether every file was handled; `tag` (when given) gets 0 on success, -1 on failure.
    bool performFileOperation(const QString& operation, const QString& source, const QString& destination,
                              const QStringList& files, long* tag);
    struct FileOperation {
        QString operation, source, destination;
        QStringList files;
    };
    const QList<FileOperation>& performedFileOperations() const { return m_fileOperations; }
    void clearPerformedFileOperations() { m_fileOperations.clear(); }
    bool isFilePackageAtPath(const QString& path) const;

private:
    QList<FileOperation> m_fileOperations;
    bool open(const QUrl& url);
    QStringList m_opened;
};

} // namespace NS
