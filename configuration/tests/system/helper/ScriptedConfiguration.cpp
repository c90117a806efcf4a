// The real configuration app (its start-up, daemon bridge and launch road) with its modal alerts answered by
// a script, for the end-to-end tests: each alert is reported on standard output as
//   alert <message> | <informative text> | <button titles separated by "|">
// and answered with its first button. The windows are not built yet: what the launch and command URLs ask
// of them is reported on standard output instead ("rules window: ...", "preferences <pane>"); the rules
// window at launch also says whether this user's rule editing is locked ("rule editing allowed|locked").
// Command URLs on the command line are handled as the shipped program handles them. Everything else is the
// shipped program's: its log file, its bundle, its start (the argument domain locked).

#include "FWALogFile.h"
#include "FWCCommandURLs.h"
#include "FWCConfigurationMain.h"
#include "FWCUserDefaults.h"
#include "FWProtectVerifiedProgram.h"
#include "FWSharedNotificationNames.h"

#include "appkit/ScriptedResponder.h"
#include "foundation/UserDefaults.h"

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The rules window as far as command URLs reach it, reported line by line.
class ReportingRulesWindow : public FWCRulesWindowCommands {
public:
    bool hasAttachedSheet() const override { return false; }
    void setDisabledRulesVisibility(bool visible) override { say(QStringLiteral("rules window: disabled %1").arg(visible)); }
    void setFilterScope(int tag) override { say(QStringLiteral("rules window: scope %1").arg(tag)); }
    void setFilterStringScope(int tag) override { say(QStringLiteral("rules window: search scope %1").arg(tag)); }
    void setFilterString(const QString& text) override
    {
        say(QStringLiteral("rules window: search ") + (text.isNull() ? QStringLiteral("(none)") : text));
    }
    void showWindow() override { say(QStringLiteral("rules window: shown")); }
    void beginAlertSheet(const NS::Ref<NS::Alert>&) override { say(QStringLiteral("rules window: sheet")); }
    void setSelectedProfile(const NS::Ref<FWCProfile>& profile) override
    {
        say(QStringLiteral("rules window: profile ") + (profile ? profile->name() : QStringLiteral("(all)")));
    }
    void showPopoverForProfile(const NS::Ref<FWCProfile>&, const NS::Ref<FWCNetworkTrigger>&) override
    {
        say(QStringLiteral("rules window: popover"));
    }
    void selectRulesAndEnsureVisible(const QList<NS::Ref<FWCRule>>& rules) override
    {
        QStringList paths;
        for (const auto& rule : rules)
            paths << rule->processPath();
        say(QStringLiteral("rules window: select ") + paths.join(QLatin1Char(',')));
    }
    void inspectAndInsertRules(const QList<NS::Ref<FWCRule>>& rules) override
    {
        say(QStringLiteral("rules window: inspect %1").arg(rules.size()));
    }
    void newRuleForExternallySuppliedProcessPath(const QString& path) override
    {
        say(QStringLiteral("rules window: new rule ") + path);
    }
};

} // namespace

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    NS::UserDefaults::lockArgumentDomain(); // its preferences come from what it stores, never its command line
    NS::ScriptedResponder script;
    script.setHandler([](const NS::ScriptedResponder::Request& request) -> std::optional<NS::ScriptedResponder::Answer> {
        say(QStringLiteral("alert %1 | %2 | %3")
                .arg(request.messageText, request.informativeText, request.buttons.join(QLatin1Char('|'))));
        return NS::ScriptedResponder::Answer::button(0);
    });
    static ReportingRulesWindow rulesWindow;
    FWCSetRulesWindowProvider([](FWCDocument&) -> FWCRulesWindowCommands* { return &rulesWindow; });
    FWCConfigurationMainOptions options;
    options.redirectErrorOutput = [] { FWRedirectStandardErrorToLogFile(FWUserDomainMask); };
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).startsWith("x-ferrowall-configuration:"))
            options.urls.append(QString::fromUtf8(argv[i]));
    options.completeHooks = [](FWCAppDelegate::Hooks& hooks) {
        hooks.showRulesWindow = [](const NS::Ref<FWCDocument>&) {
            say(QStringLiteral("rules window at launch"));
            const bool allowed = FWCUserDefaults::sharedInstance()->valueForKey(FWAllowRuleAndProfileEditing).toBool();
            say(QStringLiteral("rule editing ") + (allowed ? QStringLiteral("allowed") : QStringLiteral("locked")));
        };
        hooks.showPreferencesPane = [](const QString& pane) { say(QStringLiteral("preferences ") + pane); };
    };
    return FWCConfigurationMain(options);
}
