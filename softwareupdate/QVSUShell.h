#pragma once
// The shell that runs the fixed installation scripts, as the user or as root. Values reach a script only as
// environment variables that it names ("$QVSU_APP"); the script texts are constants. The real shell is the
// privileged shell of the installer (QVShell.h): root is asked for once, and every later root command of
// the same shell runs through the one root helper that the prompt started.

#include <QString>
#include <memory>

class QVSUShell {
public:
    virtual ~QVSUShell() = default;
    virtual void setVariable(const QString& name, const QString& value) = 0;
    // Asks for the root right once; answers whether it is granted. Later runs as root use it.
    virtual bool requestRoot() = 0;
    virtual bool usesRoot() const = 0;
    // Runs the script (as root once requestRoot succeeded); answers whether it exited with status 0.
    virtual bool run(const QString& script) = 0;
    virtual QString lastOutput() const = 0;
};

// The real shell: /bin/sh for the user, the privileged shell's root helper for root.
std::unique_ptr<QVSUShell> QVSUMakeProcessShell();
