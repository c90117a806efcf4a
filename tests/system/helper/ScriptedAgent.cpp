// The real agent (its start-up, daemon link and alert dispatch) with scripted windows, for the end-to-end
// tests. Each connection attempt the alert is asked to show is reported as
//   attempt <uid> <pid> <address> <port> <process path>
// and answered with the next answer of the command line, in order (the last one repeats):
//   allow-until-quit-host   allow, until the process quits, this host on any port
//   allow-forever-any       allow, forever, any connection of the process
//   deny-once               deny, this time only
// "ready" is printed once the agent has finished launching with its daemon session, "answered <answer>"
// after each reply. The agent's own messages go to standard error.

#include "FWAAgentMain.h"

#include "FWIPAddress.h"

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <QStringList>
#include <cstdio>

namespace {

void report(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class ScriptedPresenter : public FWAAlertPresenter {
public:
    ScriptedPresenter(QStringList answers, std::shared_ptr<FWAAlertPresenter> rest)
        : m_answers(std::move(answers)), m_rest(std::move(rest))
    {
    }
    bool isConnectionAlertVisible() const override { return bool(m_shown); }
    bool hasDetachedPopoverWindows() const override { return false; }
    FWConnectionAttemptRef shownConnectionAttempt() const override { return m_shown; }
    void runForConnectionAttempt(const FWConnectionAttemptRef& attempt, const FWALifetimeChoices& choices,
                                 ReplyHandler replyHandler) override
    {
        m_shown = attempt;
        report(QStringLiteral("attempt %1 %2 %3 %4 %5")
                   .arg(attempt->processOwnerUserID())
                   .arg(attempt->processID())
                   .arg(attempt->IPAddress() ? attempt->IPAddress()->displayString() : QStringLiteral("-"))
                   .arg(attempt->port())
                   .arg(attempt->processPath()));
        const QString answer = m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.value(0);
        // Answered on the next turn of the run loop, as a person's click would be.
        NS::Timer::scheduledTimer(0, false, [this, answer, choices, replyHandler](NS::Timer&) {
            if (!m_shown)
                return;
            const FWConnectionAttemptRef attempt = m_shown;
            m_shown = nullptr;
            replyHandler(replyFor(answer, choices), attempt);
            report(QStringLiteral("answered %1").arg(answer));
        });
    }
    void connectionAttemptDidBecomeObsolete() override
    {
        m_shown = nullptr;
        report(QStringLiteral("obsolete"));
    }
    bool isNetworkAlertVisible() const override { return false; }
    void runForNetworkSignature(const NS::Ref<FWNetworkSignature>&) override {}
    void cancelNewNetworkAlert() override {}
    void deliverNotification(const FWAUserNotificationRequest& n) override { m_rest->deliverNotification(n); }
    bool hasVisibleNotifications() const override { return m_rest->hasVisibleNotifications(); }
    void hideApplication() override {}
    void unhideApplicationWithoutActivation() override {}

private:
    // The answer as the alert gives it: an action (1 allow, 0 deny), one of the offered lifetime options and
    // a scope (0 any connection, 2 this host); reply type 0, the user's.
    static FWAConnectionAlertReplyRef replyFor(const QString& answer, const FWALifetimeChoices& choices)
    {
        const auto temporary = [&](qint64 kind) {
            for (const auto& option : choices.temporary)
                if (option && option->temporaryLifetimeOption() == kind)
                    return option;
            return FWARuleLifetimeOptionRef();
        };
        if (answer == QLatin1String("allow-until-quit-host"))
            return FWAConnectionAlertReply::initWithAction(1, temporary(FWATemporaryLifetimeOptionUntilQuit), 2, 0);
        if (answer == QLatin1String("allow-forever-any"))
            return FWAConnectionAlertReply::initWithAction(1, choices.foreverOption, 0, 0);
        return FWAConnectionAlertReply::initWithAction(0, temporary(FWATemporaryLifetimeOptionOnce), 0, 0);
    }

    QStringList m_answers;
    std::shared_ptr<FWAAlertPresenter> m_rest;
    FWConnectionAttemptRef m_shown;
};

} // namespace

int main(int argc, char** argv)
{
    QStringList answers;
    for (int i = 1; i < argc; ++i)
        answers << QString::fromLocal8Bit(argv[i]);
    if (answers.isEmpty())
        answers << QStringLiteral("deny-once");
    FWAAgentMainOptions options;
    options.logToFile = false;
    options.makePresenter = [answers](const NS::Ref<NS::Application>& app,
                                      const NS::Ref<FWAUserNotificationCenter>& notifications) {
        return std::make_shared<ScriptedPresenter>(answers, FWAMakeWindowlessPresenter(app, notifications));
    };
    options.didFinishLaunching = [](bool connected) { report(connected ? QStringLiteral("ready") : QStringLiteral("no session")); };
    return FWAAgentMain(options);
}
