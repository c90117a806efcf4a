#include "QVSUShell.h"

#include "QVShell.h"

namespace {

class PrivilegedShell final : public QVSUShell {
public:
    void setVariable(const QString& name, const QString& value) override { m_shell.setVariable(name, value); }
    bool requestRoot() override { return m_shell.requestRootShell(); }
    bool usesRoot() const override { return m_shell.isAuthorized() && m_shell.isRootShell(); }
    bool run(const QString& script) override
    {
        const int status = m_shell.executeCommand(script);
        m_output = m_shell.lastCommandOutputString();
        return status == 0;
    }
    QString lastOutput() const override { return m_output; }

private:
    QVShell m_shell;
    QString m_output;
};

} // namespace

std::unique_ptr<QVSUShell> QVSUMakeProcessShell() { return std::make_unique<PrivilegedShell>(); }
