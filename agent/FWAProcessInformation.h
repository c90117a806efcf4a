#pragma once
// What the agent asks about running processes: whether one still exists, its executable path and the
// application bundle it runs from. One shared source; tests install a scripted one.
//
// The default source asks the kernel extension whether a pid exists (the agent's own process view may be
// limited), reads the executable path of the pid, and takes the bundle as the innermost enclosing ".app"
// folder of that path, with the bundle identifier from its Info.plist. A process that has ended answers
// empty strings.

#include <QString>
#include <memory>

class FWAProcessInformation {
public:
    virtual ~FWAProcessInformation() = default;
    virtual bool processExists(qint32 pid) = 0;
    virtual QString pathForPID(qint32 pid) = 0;
    virtual QString bundlePathForPID(qint32 pid) = 0;
    virtual QString bundleIdentifierForPID(qint32 pid) = 0;

    static FWAProcessInformation& shared();
    // nil restores the default source.
    static void setShared(std::shared_ptr<FWAProcessInformation> source);
};

// The innermost enclosing ".app" folder of an executable path (compared on whole components); empty when
// there is none.
QString FWAApplicationPathForExecutablePath(const QString& executablePath);
