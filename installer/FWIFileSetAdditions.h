#pragma once
// The installer's knowledge of every file, bundle, folder and service the product puts on a computer, and of
// what earlier versions or software set aside as incompatible may have left: four fixed tables, built once
// per process (FWIBuildComponentSets). Every accessor answers a new set, which the caller may change.
//
// A set of components holds one member per identity (path, and whether it is remove-only; see
// FWIComponent::isEqual) and enumerates in the order the members were added.
//
// The paths built at run time are the ones the other programs use: the network monitor's bundle, the
// daemon's configuration folder (FWDConfigurationEnvironment; its support folder it makes itself), the configuration-app flag file (the daemon's
// kFWDConfigurationAppFlagFile). Linux additions to the platform's tables: the kernel stand-in (kernelhost,
// its kextload and kextunload, and its system unit), the folder of kernel extensions, the unit folders in
// place of the launchd folders, and what the extension's client verification reads (the trusted-certificates
// folder with the signing certificate; the settings file, written by FWIVerificationFiles, removed here).

#include "FWIComponent.h"

#include <QString>
#include <vector>

class FWIComponentSet {
public:
    FWIComponentSet() = default;

    static FWIComponentSet currentVersionComponents();
    static FWIComponentSet previousVersionsComponents();
    static FWIComponentSet allVersionsComponentsIncludingSettings(bool includingSettings);
    static FWIComponentSet componentsOnlyInPreviousVersions();

    // Adds the component unless an equal one is a member (then the member stays); answers whether it was added.
    bool add(const FWIComponent::Ref& component);
    bool contains(const FWIComponent& component) const;
    // The member equal to a component with this path (remove-only or not), or nil.
    FWIComponent::Ref member(const QString& logicalPath, bool removeOnly) const;
    void remove(const FWIComponent& component);
    void addComponentsNewInSet(const FWIComponentSet& set);
    void removeComponentsInSet(const FWIComponentSet& set);
    // Members in dependency order: folders (outer first), kernel extensions, files, bundles, applications,
    // system units, user units, applications the user may move.
    std::vector<FWIComponent::Ref> componentsSortedByDependency() const;

    size_t count() const { return m_members.size(); }
    const std::vector<FWIComponent::Ref>& members() const { return m_members; }

private:
    std::vector<FWIComponent::Ref> m_members;
};

// The system paths built at run time (see above).
QString FWINetworkMonitorBundlePath();
QString FWIDaemonSupportFolderPath();
QString FWIDaemonConfigurationFolderPath();
QString FWCLaunchFlagFile();
