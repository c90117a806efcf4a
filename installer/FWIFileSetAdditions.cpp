#include "FWIFileSetAdditions.h"

#include "FWDUserSessionHooks.h"
#include "FWInstalledPaths.h"
#include "FWIVerificationFiles.h"
#include "FWKSettings.h"
#include "foundation/Paths.h"

#include <QStringList>

namespace {

struct Tables {
    FWIComponentSet current, previous, older, incompatible;
};

const QString kRootWheel = QStringLiteral("root:wheel");
const QString kRootAdmin = QStringLiteral("root:admin");
const QString kBundleMode = QStringLiteral("a+rX,og-w");
const QString kExecutableMode = QStringLiteral("0755");
// The map image cache that earlier versions shared between all users (world-writable, sticky): removed when
// this version is installed. Each user's cache now lies in that user's own caches folder.
constexpr char kFWISharedMapImageCacheFolder[] = "/Library/Caches/io.quorv.FerrowallConfiguration/cmi";
constexpr char kFWIUserMapImageCacheFolder[] = "~/Library/Caches/io.quorv.FerrowallConfiguration/cmi";

Tables buildComponentSets()
{
    using C = FWIComponent;
    Tables t;

    auto& cur = t.current;
    // Not writable by its group: "admin" becomes root's group here, and the kernel extension refuses the
    // configuration app and the monitor to every member of a group that may change the folder they run from.
    cur.add(C::prerequisiteDirectory(QStringLiteral("/Applications"), kRootAdmin, QStringLiteral("0755")));
    cur.add(C::prerequisiteDirectory(QStringLiteral("/etc/systemd/system"), kRootWheel, QStringLiteral("0755")));
    cur.add(C::prerequisiteDirectory(QStringLiteral("/etc/systemd/user"), kRootWheel, QStringLiteral("0755")));
    cur.add(C::prerequisiteDirectory(QStringLiteral("/Library/Application Support"), kRootAdmin, QStringLiteral("0755")));
    cur.add(C::prerequisiteDirectory(QStringLiteral("/Library/Extensions"), kRootWheel, QStringLiteral("0755")));
    // The daemon's support folder lies inside /Library/Ferrowall, which the daemon makes itself when it is
    // missing; as a folder entry inside a remove-only path it would make the dependency order circular.
    cur.add(C::createDirectory(FWIDaemonConfigurationFolderPath(), kRootWheel, QStringLiteral("0755")));
    cur.add(C::createDirectory(QStringLiteral("/Library/Ferrowall"), kRootWheel, QStringLiteral("0755")));
    cur.add(C::installBundleWithResourceName(QStringLiteral("/Library/Extensions/Ferrowall.kext"), kRootWheel, kBundleMode,
                                             QStringLiteral("Ferrowall.kext")));
    cur.add(C::installFile(QStringLiteral("/Library/Ferrowall/kernelhost"), kRootWheel, kExecutableMode));
    cur.add(C::installFile(QStringLiteral("/Library/Ferrowall/kextload"), kRootWheel, kExecutableMode));
    cur.add(C::installFile(QStringLiteral("/Library/Ferrowall/kextunload"), kRootWheel, kExecutableMode));
    // The certificate that signed the programs, in its folder, copied whole: the extension's signature check
    // trusts it only while the folder and the file are root's alone. (A folder entry inside the remove-only
    // /Library/Ferrowall would make the dependency order circular, as for the daemon's support folder.) The
    // settings file with the programs' digests is written after copying (FWIVerificationFiles.h); here it
    // is only removed.
    cur.add(C::installBundle(QString::fromLatin1(kFWITrustedCertificatesFolder), kRootWheel, kBundleMode));
    cur.add(C::installBundle(FWInstalledDaemonPath(), kRootWheel, kBundleMode));
    // The configuration app's named rights as polkit actions: without them polkit knows no such right and
    // the app can never obtain one. polkit's folder stays when the product goes.
    cur.add(C::prerequisiteDirectory(QStringLiteral("/usr/share/polkit-1/actions"), kRootWheel, QStringLiteral("0755")));
    // The desktop's applications folder, for the configuration app's entry; it stays when the product goes.
    cur.add(C::prerequisiteDirectory(QStringLiteral("/usr/share/applications"), kRootWheel, QStringLiteral("0755")));
    cur.add(C::installFile(QStringLiteral("/usr/share/polkit-1/actions/io.quorv.FerrowallConfiguration.policy"), kRootWheel,
                           QStringLiteral("0644")));
    cur.add(C::installBundle(FWInstalledAgentPath(), kRootWheel, kBundleMode));
    auto uninstaller = C::installBundle(FWInstalledUninstallerPath(), kRootWheel, kBundleMode);
    uninstaller->setIsUninstaller(true);
    cur.add(uninstaller);
    cur.add(C::installBundle(FWINetworkMonitorBundlePath(), kRootWheel, kBundleMode));
    cur.add(C::installBundle(FWInstalledSoftwareUpdatePath(), kRootWheel, kBundleMode));
    auto configuration = C::installBundleWithBundleIdentifier(FWInstalledConfigurationPath(), kRootWheel,
                                                              kBundleMode, QStringLiteral("io.quorv.FerrowallConfiguration"));
    configuration->setFlagFilePath(NS::Paths::resolve(FWCLaunchFlagFile()));
    // The desktop lists the app and hands it the command URLs other programs open.
    configuration->setDesktopEntry({NS::Paths::resolve(FWIConfigurationDesktopEntryPath), QStringLiteral("Ferrowall Configuration"),
                                    QStringLiteral("x-ferrowall-configuration")});
    cur.add(configuration);
    cur.add(C::removeOnly(FWIConfigurationDesktopEntryPath, false));
    // The kernel stand-in loads the extension once it runs (kextload retries while its socket comes up; the
    // paths are arguments of the fixed script, never part of it); the daemon starts after it.
    auto kernelhost = C::launchDaemon(QStringLiteral("io.quorv.kernelhost"), QStringLiteral("/Library/Ferrowall/kernelhost"), true, QString());
    kernelhost->setLaunchdConfigValue(QStringLiteral("FWIExecStartPost"),
                                      QVariantList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                   QStringLiteral("for i in 1 2 3 4 5 6 7 8 9 10; do \"$0\" \"$1\" && exit 0; sleep 0.5; done; exit 1"),
                                                   NS::Paths::resolve(QStringLiteral("/Library/Ferrowall/kextload")),
                                                   NS::Paths::resolve(QStringLiteral("/Library/Extensions/Ferrowall.kext"))});
    cur.add(kernelhost);
    auto daemon = C::launchDaemon(QStringLiteral("io.quorv.ferrowalld"), FWInstalledDaemonPath(), true,
                                  QStringLiteral("/Library/Logs/FerrowallDaemon.log"));
    daemon->setLaunchdConfigValue(QStringLiteral("FWIAfter"), QStringLiteral("io.quorv.kernelhost.service"));
    cur.add(daemon);
    cur.add(C::launchAgent(QStringLiteral("io.quorv.FerrowallUIAgent"), FWInstalledAgentPath(), true, QString()));
    cur.add(C::removeOnly(FWIDaemonConfigurationFolderPath(), true));
    cur.add(C::removeOnly(QString::fromLatin1(kFWKSettingsPath), false));
    cur.add(C::removeOnly(QStringLiteral("/Library/Ferrowall"), false));
    // The configuration app makes its map image cache in the user's home (private to the user); it is no
    // setting and goes with the product.
    cur.add(C::removeOnly(QString::fromLatin1(kFWIUserMapImageCacheFolder), false));
    cur.add(C::removeOnly(QStringLiteral("/Library/Logs/FerrowallDaemon.log"), true));
    for (const char* path : {"~/Library/Logs/Ferrowall Agent.log", "~/Library/Logs/Ferrowall Network Monitor.log",
                             "~/Library/Logs/Ferrowall Netzwerkmonitor.log", "~/Library/Application Support/Ferrowall",
                             "~/Library/Preferences/io.quorv.FerrowallAgent.plist",
                             "~/Library/Preferences/io.quorv.FerrowallConfiguration.plist",
                             "~/Library/Preferences/io.quorv.FerrowallNetworkMonitor.plist",
                             "~/Library/Preferences/io.quorv.FerrowallSoftwareUpdate.plist"})
        cur.add(C::removeOnly(QString::fromUtf8(path), true));

    auto& prev = t.previous;
    prev.add(C::removeOnly(QString::fromLatin1(kFWISharedMapImageCacheFolder), false));
    prev.add(C::prerequisiteDirectory(QStringLiteral("/Applications"), kRootAdmin, QStringLiteral("0775")));
    prev.add(C::createDirectory(QStringLiteral("/Library/Ferrowall"), kRootWheel, QStringLiteral("0755")));
    prev.add(C::installFile(QStringLiteral("/Library/Ferrowall/fwd"), kRootWheel, kBundleMode));
    prev.add(C::installBundle(QStringLiteral("/System/Library/Extensions/Ferrowall.kext"), kRootWheel, kBundleMode));
    prev.add(C::installBundle(QStringLiteral("/Library/Extensions/Ferrowall.kext"), kRootWheel, kBundleMode));
    prev.add(C::installBundle(QStringLiteral("/Library/Ferrowall/Ferrowall Launch Agent.app"), kRootWheel, kBundleMode));
    prev.add(C::installBundle(QStringLiteral("/Library/Ferrowall/Ferrowall UIAgent.app"), kRootWheel, kBundleMode));
    prev.add(C::installBundle(QStringLiteral("/Library/Ferrowall/Ferrowall Network Monitor.app"), kRootWheel, kBundleMode));
    prev.add(C::installBundle(QStringLiteral("/Library/Ferrowall/Ferrowall Software Update.app"), kRootWheel, kBundleMode));
    prev.add(C::installBundleWithBundleIdentifier(QStringLiteral("/Applications/Ferrowall Configuration.app"), kRootWheel, kBundleMode,
                                                  QStringLiteral("io.quorv.FerrowallConfiguration")));
    // The platform's launchd job files of earlier versions.
    prev.add(C::removeOnly(QStringLiteral("/Library/LaunchDaemons/io.quorv.ferrowalld.plist"), false));
    prev.add(C::removeOnly(QStringLiteral("/Library/LaunchAgents/io.quorv.FerrowallUIAgent.plist"), false));
    prev.add(C::removeOnly(QStringLiteral("/Library/LaunchAgents/io.quorv.FerrowallNetworkMonitor.plist"), false));
    prev.add(C::removeOnly(QStringLiteral("/Library/Ferrowall"), false));
    prev.add(C::removeOnly(QStringLiteral("/Library/Logs/Ferrowall Launch Agent.log"), false));
    prev.add(C::removeOnly(QStringLiteral("~/Library/Logs/Ferrowall Network Monitor.log"), true));
    prev.add(C::removeOnly(QStringLiteral("~/Library/Logs/Ferrowall UIAgent.log"), true));

    auto& old = t.older;
    old.add(C::prerequisiteDirectory(QStringLiteral("/Library/PreferencePanes"), kRootWheel, QStringLiteral("0775")));
    old.add(C::prerequisiteDirectory(QStringLiteral("/Library/StartupItems"), kRootWheel, QStringLiteral("0775")));
    old.add(C::createDirectory(QStringLiteral("/Library/PreferencePanes/Ferrowall.prefPane"), kRootWheel, QStringLiteral("0755")));
    old.add(C::installBundle(QStringLiteral("/System/Library/Extensions/Ferrowall.kext"), kRootWheel, kBundleMode));
    old.add(C::installBundle(QStringLiteral("/System/Library/Extensions/Brevvik.kext"), kRootWheel, kBundleMode));
    old.add(C::installBundle(QStringLiteral("/Library/PreferencePanes/Ferrowall.prefPane/FerrowallDaemon.app"), kRootWheel, kBundleMode));
    old.add(C::installBundle(QStringLiteral("/Library/PreferencePanes/Ferrowall.prefPane/FerrowallDemon.app"), kRootWheel, kBundleMode));
    old.add(C::removeOnly(QStringLiteral("/Library/StartupItems/Ferrowall"), false));
    old.add(C::removeOnly(QStringLiteral("/Library/LaunchDaemons/io.quorv.FerrowallUIAgent.plist"), false));
    old.add(C::removeOnly(QStringLiteral("/Library/PreferencePanes/Ferrowall.prefPane"), false));

    auto& inc = t.incompatible;
    for (const char* path : {"/Incompatible Software/Ferrowall Configuration.app", "/Incompatible Software/io.quorv.FerrowallUIAgent.plist",
                             "/Incompatible Software/io.quorv.ferrowalld.plist", "/Library/Ferrowall/Ferrowall Helper.app",
                             "/Library/LaunchAgents/io.quorv.FerrowallHelper.plist"})
        inc.add(C::removeOnly(QString::fromUtf8(path), false));
    inc.add(C::removeOnly(QStringLiteral("~/Library/Logs/Ferrowall Helper.log"), true));
    inc.add(C::removeOnly(QStringLiteral("~/Library/Preferences/io.quorv.FerrowallHelper.plist"), true));
    inc.add(C::removeOnly(QStringLiteral("/Library/Ferrowall/Frameworks"), false));
    return t;
}

const Tables& tables()
{
    static const Tables t = buildComponentSets();
    return t;
}

} // namespace

QString FWINetworkMonitorBundlePath() { return FWInstalledNetworkMonitorPath(); }
QString FWIDaemonSupportFolderPath() { return QStringLiteral("/Library/Ferrowall/Daemon"); }
QString FWIDaemonConfigurationFolderPath() { return QStringLiteral("/Library/Application Support/Ferrowall"); }
QString FWCLaunchFlagFile() { return QString::fromLatin1(kFWDConfigurationAppFlagFile); }

bool FWIComponentSet::contains(const FWIComponent& component) const
{
    for (const auto& m : m_members) {
        if (m->isEqual(component))
            return true;
    }
    return false;
}

FWIComponent::Ref FWIComponentSet::member(const QString& logicalPath, bool removeOnly) const
{
    for (const auto& m : m_members) {
        if (m->logicalPath() == logicalPath && (m->type() == FWIComponent::RemoveOnly) == removeOnly)
            return m;
    }
    return nullptr;
}

bool FWIComponentSet::add(const FWIComponent::Ref& component)
{
    if (!component || contains(*component))
        return false;
    m_members.push_back(component);
    return true;
}

void FWIComponentSet::remove(const FWIComponent& component)
{
    std::erase_if(m_members, [&](const FWIComponent::Ref& m) { return m->isEqual(component); });
}

void FWIComponentSet::addComponentsNewInSet(const FWIComponentSet& set)
{
    for (const auto& m : set.m_members)
        add(m);
}

void FWIComponentSet::removeComponentsInSet(const FWIComponentSet& set)
{
    for (const auto& m : set.m_members)
        remove(*m);
}

std::vector<FWIComponent::Ref> FWIComponentSet::componentsSortedByDependency() const
{
    std::vector<FWIComponent::Ref> work = m_members;
    std::vector<FWIComponent::Ref> result;
    result.reserve(work.size());
    while (!work.empty()) {
        const size_t before = work.size();
        for (size_t i = 0; i < work.size();) {
            bool depends = false;
            for (const auto& other : work) {
                if (work[i]->dependsOnComponent(*other)) {
                    depends = true;
                    break;
                }
            }
            if (depends) {
                ++i;
            } else {
                result.push_back(work[i]);
                work.erase(work.begin() + long(i));
            }
        }
        // Dependencies cannot form a cycle (containment and ranks are orders); should one appear, the rest
        // keeps its order rather than looping for ever.
        if (work.size() == before) {
            result.insert(result.end(), work.begin(), work.end());
            break;
        }
    }
    return result;
}

FWIComponentSet FWIComponentSet::currentVersionComponents() { return tables().current; }

FWIComponentSet FWIComponentSet::previousVersionsComponents()
{
    FWIComponentSet set = tables().previous;
    set.addComponentsNewInSet(tables().older);
    set.addComponentsNewInSet(tables().incompatible);
    return set;
}

FWIComponentSet FWIComponentSet::allVersionsComponentsIncludingSettings(bool includingSettings)
{
    FWIComponentSet set = tables().current;
    set.addComponentsNewInSet(previousVersionsComponents());
    if (!includingSettings)
        std::erase_if(set.m_members, [](const FWIComponent::Ref& m) { return m->isSetting(); });
    return set;
}

FWIComponentSet FWIComponentSet::componentsOnlyInPreviousVersions()
{
    FWIComponentSet set = previousVersionsComponents();
    set.removeComponentsInSet(tables().current);
    return set;
}
