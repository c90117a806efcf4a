// The configuration app's test build: the shipped program's start, and on standard output what its rules
// window lists each time that changes, as "rules window <scope>: <process path> <allow|deny>; ...". The
// installed product's end-to-end test puts it in the place of the app's executable.

#include "ProgramMain.h"

#include "FWCDocument.h"
#include "FWCRulesWindowController.h"

#include "foundation/Timer.h"

#include <QStringList>
#include <cstdio>

namespace {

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
    return FWCConfigurationProgramMain(argc, argv, [](FWCAppDelegate::Hooks& hooks) {
        hooks.makeDocument = [make = hooks.makeDocument] {
            const auto document = make();
            reportRulesWindow(document);
            return document;
        };
    });
}
