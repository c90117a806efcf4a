// Ferrowall Configuration: where a person sees and edits every rule, profile and network trigger.

#include "FWALogFile.h"
#include "FWCConfigurationMain.h"
#include "FWCNetworkWindowController.h"
#include "FWCRulesWindowController.h"
#include "FWCWebEnginePage.h"
#include "FWProtectVerifiedProgram.h"
#include "foundation/UserDefaults.h"
#include "QVShell.h"

#include "foundation/Timer.h"

#include <QByteArray>
#include <QString>
#include <cstdio>

namespace {

// For tests of the installed product only (FERROWALL_TEST_REPORT_RULES set): what the rules window lists,
// on standard output each time it changes, as "rules window <scope>: <process path> <allow|deny>; ...".
void reportRulesWindow(const NS::Ref<FWCDocument>& document)
{
    NS::Timer::scheduledTimer(0.2, true, [weak = NS::Weak<FWCDocument>(document), last = QString()](NS::Timer&) mutable {
        const auto d = weak.lock();
        const auto window = d ? std::dynamic_pointer_cast<FWCRulesWindowController>(d->rulesWindowController()) : nullptr;
        if (!window)
            return;
        QStringList rules;
        for (const QVariant& object : window->rulesController()->arrangedObjects().toList())
            if (const auto rule = NS::unwrap<FWCRule>(object))
                rules << rule->processPath() + (rule->action() == FWCRuleActionDeny ? QStringLiteral(" deny") : QStringLiteral(" allow"));
        const QString line = QStringLiteral("rules window %1: %2").arg(window->filterScope()).arg(rules.join(QStringLiteral("; ")));
        if (line != last)
            std::printf("%s\n", qPrintable(last = line)), std::fflush(stdout);
    });
}

} // namespace

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]); // before anything else, as every verified program
    NS::UserDefaults::lockArgumentDomain(); // its preferences come from what it stores, never its command line
    // Started as root by the privileged shell (the diagnostics report's reads): nothing else runs there.
    if (argc == 2 && QByteArray(argv[1]) == "--root-helper")
        return QVShellRootHelperMain();
    // The document makes its networks window by class name: the class must be in the program.
    (void)FWCNetworkWindowController::classInfo();
    FWCUseWebEngine(); // the welcome page and the network map
    FWCConfigurationMainOptions options;
    options.redirectErrorOutput = [] { FWRedirectStandardErrorToLogFile(FWUserDomainMask); };
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("x-ferrowall-configuration:"))
            options.urls.append(QString::fromUtf8(argument));
        else if (argument.startsWith('/'))
            options.files.append(QString::fromLocal8Bit(argument));
    }
    if (qEnvironmentVariableIsSet("FERROWALL_TEST_REPORT_RULES"))
        options.completeHooks = [](FWCAppDelegate::Hooks& hooks) {
            hooks.makeDocument = [make = hooks.makeDocument] {
                const auto document = make();
                reportRulesWindow(document);
                return document;
            };
        };
    return FWCConfigurationMain(options);
}
