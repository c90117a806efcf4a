#include "FWHUninstallationObserver.h"

#include "FWInstalledPaths.h"

#include "FWALaunchers.h"

#include "appkit/Alert.h"
#include "appkit/Button.h"
#include "appkit/Panel.h"
#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

std::optional<FWHUninstallationObserver::FileIdentity> identityOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return FWHUninstallationObserver::FileIdentity{st.st_dev, st.st_ino};
}

} // namespace

QString FWHUninstallationObserver::userTrashFolder()
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome))
        return NS::Paths::resolve(dataHome + QStringLiteral("/Trash/files"));
    const QString home = NS::Paths::homeDirectory();
    return home.isEmpty() ? QString() : home + QStringLiteral("/.local/share/Trash/files");
}

FWHUninstallationObserver::FWHUninstallationObserver() : FWHUninstallationObserver(Environment{}) {}

FWHUninstallationObserver::FWHUninstallationObserver(Environment environment)
    : m_environment(std::move(environment))
{
    if (m_environment.trashFolder.isEmpty())
        m_environment.trashFolder = userTrashFolder();
    if (m_environment.installedConfigurationPath.isEmpty())
        m_environment.installedConfigurationPath = NS::Paths::resolve(FWInstalledConfigurationPath());
}

FWHUninstallationObserver::~FWHUninstallationObserver()
{
    stopObserving();
    if (m_question)
        m_question->window()->orderOut(nullptr);
}

void FWHUninstallationObserver::rememberInstalledIdentity()
{
    if (const auto identity = identityOf(m_environment.installedConfigurationPath))
        m_installedIdentity = identity;
}

void FWHUninstallationObserver::startObserving()
{
    stopObserving();
    rememberInstalledIdentity();
    if (m_environment.trashFolder.isEmpty())
        return;
    // The Trash may not exist before the first item is trashed.
    QDir().mkpath(m_environment.trashFolder);
    m_stream = QVFileSystemEventStream::streamForPath(m_environment.trashFolder);
    if (!m_stream)
        return;
    m_stream->setIncludeFileEvents(true);
    m_stream->setLatency(0);
    m_stream->setDelegate(weak_from_this());
    if (!m_stream->start()) {
        NS::Log(QStringLiteral("cannot watch the Trash at %@"), m_environment.trashFolder);
        m_stream = nullptr;
    }
}

void FWHUninstallationObserver::stopObserving()
{
    if (m_stream)
        m_stream->stop();
    m_stream = nullptr;
}

void FWHUninstallationObserver::eventOccurred(QVFileSystemEventStream&, QVFileSystemEvent& event)
{
    handleTrashedPath(event.absolutePath());
}

void FWHUninstallationObserver::handleTrashedPath(const QString& absolutePath)
{
    // The installed app may have been replaced since the watch started (an update); its identity then.
    rememberInstalledIdentity();
    if (QFileInfo(absolutePath).suffix() != QLatin1String("app"))
        return;
    const auto identity = identityOf(absolutePath);
    if (!identity)
        return;
    const auto bundle = NS::Bundle::bundleWithPath(absolutePath);
    if (!bundle || bundle->bundleIdentifier() != FWConfigurationBundleIdentifier)
        return;
    if (!m_installedIdentity || *identity != *m_installedIdentity) {
        NS::Log(QStringLiteral("a configuration app that is not the installed one was trashed: %@"), absolutePath);
        return;
    }
    _launchUninstallerWithTrashedPath(absolutePath);
}

void FWHUninstallationObserver::_launchUninstallerWithTrashedPath(const QString& path)
{
    const QString uninstaller = FWAInstalledUninstallerPath();
    if (!FWALauncher::shared().fileExists(uninstaller))
        return;
    auto answer = [uninstaller, path](bool remove) {
        if (remove)
            FWALauncher::shared().launchApplication(uninstaller, {QStringLiteral("-removeTrashedFWC"), path}, true);
    };
    if (m_environment.confirm)
        m_environment.confirm(path, std::move(answer));
    else
        askInWindow(path, std::move(answer));
}

void FWHUninstallationObserver::askInWindow(const QString& trashedPath, std::function<void(bool)> answer)
{
    if (m_question)
        return; // the open question already asks it
    auto alert = NS::make<NS::Alert>();
    alert->setMessageText(QStringLiteral("Do you want to uninstall Ferrowall?"));
    alert->setInformativeText(NS::format("You moved %@ to the Trash. The uninstaller can remove Ferrowall and all "
                                         "of its components from this computer.",
                                         QFileInfo(trashedPath).fileName()));
    alert->addButtonWithTitle(QStringLiteral("Uninstall…"));
    alert->addButtonWithTitle(QStringLiteral("Keep Ferrowall"));
    const auto panel = alert->window();
    // The buttons answer here: the alert's own answer would end a modal session.
    const auto buttons = alert->buttons();
    for (size_t i = 0; i < buttons.size(); ++i) {
        buttons[i]->setTarget(nullptr);
        buttons[i]->setAction(QString());
        buttons[i]->addUserChangeHandler([weak = weak_from_this(), answer, uninstall = i == 0](NS::Control&) {
            const auto self = weak.lock();
            if (!self || !self->m_question)
                return;
            self->m_answered = std::exchange(self->m_question, nullptr);
            self->m_answered->window()->orderOut(nullptr);
            answer(uninstall);
        });
    }
    panel->center();
    panel->setLevel(NS::windowLevelForKey(11)); // in front of other programs' windows, as pop-up menus are
    panel->orderFront(nullptr);
    m_answered = nullptr;
    m_question = std::move(alert);
}
