#pragma once
// The Trash watch: when the user moves the configuration app to the Trash, the agent offers to remove the
// whole product and, when the user agrees, starts the uninstaller with "-removeTrashedFWC" and the trashed
// path. Only the installed configuration app counts: the trashed bundle must have its bundle identifier and
// be the same file (device and inode, taken when the watch starts and whenever the installed app is seen)
// as the one installed; a copy or another program's bundle of that name is ignored. Nothing happens when
// the uninstaller is not installed. Events are file-level with no delay, on the run loop of the thread that
// starts the watch (the main thread: the question is a window). The question is an ordinary window in front
// of the others, never a modal session, so that a connection alert that comes meanwhile can be answered; one
// question is open at a time.

#include "QVFileSystemEventStream.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace NS {
class Alert;
}

class FWHUninstallationObserver : public QVFileSystemEventStreamDelegate,
                                  public std::enable_shared_from_this<FWHUninstallationObserver> {
public:
    struct Environment {
        QString trashFolder;                   // the user's Trash ("files" of the freedesktop Trash)
        QString installedConfigurationPath;    // where the configuration app is installed
        // Asks the user whether to remove the product and hands the answer to `answer`, at once or later; YES
        // starts the uninstaller. Without one the question is the observer's own window.
        std::function<void(const QString& trashedPath, std::function<void(bool)> answer)> confirm;
    };
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    // The user's Trash folder: $XDG_DATA_HOME/Trash/files, else ~/.local/share/Trash/files.
    static QString userTrashFolder();

    FWHUninstallationObserver();
    explicit FWHUninstallationObserver(Environment environment);
    ~FWHUninstallationObserver() override;

    void startObserving();
    void stopObserving();
    bool isObserving() const { return bool(m_stream); }
    void eventOccurred(QVFileSystemEventStream& stream, QVFileSystemEvent& event) override;

    // One item that appeared at `absolutePath` (an event's path).
    void handleTrashedPath(const QString& absolutePath);
    void _launchUninstallerWithTrashedPath(const QString& path);

    // The question while it is open (the observer's own window only).
    NS::Ref<NS::Alert> question() const { return m_question; }

private:
    void rememberInstalledIdentity();
    void askInWindow(const QString& trashedPath, std::function<void(bool)> answer);

    Environment m_environment;
    NS::Ref<QVFileSystemEventStream> m_stream;
    std::optional<FileIdentity> m_installedIdentity;
    NS::Ref<NS::Alert> m_question;
    NS::Ref<NS::Alert> m_answered; // kept until the next question: its button is still at work when answered
};
