#pragma once
// An installation or a removal as a chain of small steps on the main run loop, so that the window stays
// responsive and shows progress. Each step runs one component operation through the installer's root shell.
// Around the component work it refreshes the kernel stand-in's caches on a worker thread (on Linux: systemd
// reloads its units, which stands in for rebuilding the kernel-extension caches), writes the files the daemon
// reads after its next start (the new-installation marker, the installation time; the configuration-app flag
// file is written by its component), and tells its delegate the progress and the end.

#include "FWIFileSetAdditions.h"
#include "QVShell.h"
#include "foundation/Object.h"

#include <QString>
#include <QMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class FWIInstaller;

class FWIInstallerDelegate {
public:
    virtual ~FWIInstallerDelegate() = default;
    virtual void installerProgress(double progress, const QString& operation) = 0;
    virtual void installerDidFinish(FWIInstaller* installer) = 0;
};

// One record per step of a state machine.
class FWIInstallerContext : public NS::Object {
    NS_OBJECT(FWIInstallerContext, NS::Object)
public:
    using Callback = void (FWIInstaller::*)(const NS::Ref<FWIInstallerContext>&);
    static NS::Ref<FWIInstallerContext> contextWithParentContext(const NS::Ref<FWIInstallerContext>& parent, Callback callback);

    std::vector<FWIComponent::Ref> objects;
    qint64 status = 0;
    int operation = 0; // loops: 0 install, 1 start, 2 shut down, 3 uninstall
    double startDate = 0;
    double progressStart = 0, progressEnd = 0;
    Callback callbackSelector = nullptr;
    NS::Ref<FWIInstallerContext> callbackContext;

    // Written by the cache worker: the exit status, then the output (its presence means "finished").
    std::atomic<int> shellReturnValue{0};
    void setShellCommandOutput(const std::optional<QString>& output);
    std::optional<QString> shellCommandOutput() const;

private:
    mutable std::mutex m_lock;
    std::optional<QString> m_output;
};

class FWIInstaller {
public:
    FWIInstaller();
    ~FWIInstaller();
    FWIInstaller(const FWIInstaller&) = delete;
    FWIInstaller& operator=(const FWIInstaller&) = delete;

    void setDelegate(FWIInstallerDelegate* delegate) { m_delegate = delegate; }
    QVShell& shell() { return m_shell; }

    bool rebootRequired() const { return m_rebootRequired; }
    bool didSucceed() const { return m_didSucceed; }
    bool haveMessageInLog() const { return m_haveMessageInLog; }
    bool shouldActivatePermissiveMode() const { return m_shouldActivatePermissiveMode; }
    void setShouldActivatePermissiveMode(bool on) { m_shouldActivatePermissiveMode = on; }
    bool alsoRemoveSettings() const { return m_alsoRemoveSettings; }
    void setAlsoRemoveSettings(bool on) { m_alsoRemoveSettings = on; }
    bool debugMode() const { return m_shell.debugMode(); }
    bool logCommandExecution() const { return m_shell.logCommandExecution(); }
    void setLogCommandExecution(bool on) { m_shell.setLogCommandExecution(on); }

    bool authorize();
    void startInstall();
    void startUninstall();
    // Whether a run is under way (between start and installerDidFinish).
    bool isRunning() const { return m_running; }

    // Installed build number -> short version, for every installed bundle of any version. Bundles whose
    // version cannot be read are logged as errors and listed in `unreadable` (installed paths).
    QMap<int, QString> installedVersions(QStringList* unreadable = nullptr);
    // This installer's own build number; nullopt, with the reason in `error`, when its CFBundleVersion is not
    // a build number.
    std::optional<int> installerBundleVersion(QString* error = nullptr) const;
    QString installedSubjectNameWithVersion() const;
    int numberOfConcurrentLogins() const;
    static int systemVersionNumber();
    // The configuration app found in the Trash, from "-removeTrashedFWC PATH", or nil.
    FWIComponent::Ref trashedFWC() const;

    // The state machines (scheduled on the run loop; public so that performs can reach them).
    void performInstallWithContext(const NS::Ref<FWIInstallerContext>& context);
    void performRemoveWithContext(const NS::Ref<FWIInstallerContext>& context);
    void removeFilesInContext(const NS::Ref<FWIInstallerContext>& context);
    void installFilesInContext(const NS::Ref<FWIInstallerContext>& context);
    void loopOverItemsInContext(const NS::Ref<FWIInstallerContext>& context);
    void updateKextCacheWithContext(const NS::Ref<FWIInstallerContext>& context);

    // The progress curve of the cache step: the share of its part after `minutes`.
    static double kextCacheProgressFraction(double minutes);

private:
    void finishStep(const NS::Ref<FWIInstallerContext>& context);
    void startLoop(const NS::Ref<FWIInstallerContext>& parent, const std::vector<FWIComponent::Ref>& items, int operation,
                   double start, double end);
    NS::Ref<FWIInstallerContext> childStep(const NS::Ref<FWIInstallerContext>& parent, FWIInstallerContext::Callback resume,
                                           std::vector<FWIComponent::Ref> items, double start, double end);
    void writeNewInstallMarker();
    void writeInstallTimestamp();
    void judgeKextCacheResult(const NS::Ref<FWIInstallerContext>& context, bool kernelMissing);
    void progress(double value, const QString& operationKey);
    void finish();

    QVShell m_shell;
    FWIInstallerDelegate* m_delegate = nullptr;
    std::thread m_worker;
    bool m_rebootRequired = false;
    bool m_didModifyKEXT = false;
    bool m_didSucceed = true;
    bool m_haveMessageInLog = false;
    bool m_shouldActivatePermissiveMode = false;
    bool m_alsoRemoveSettings = false;
    bool m_running = false;
    bool m_kernelMissingAtStart = false;
};

// The new-installation marker the daemon checks at its next start.
QString FWINewInstallMarkerFile();
