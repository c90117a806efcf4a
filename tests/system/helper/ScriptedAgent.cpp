// The real agent (its start-up, daemon link and alert dispatch) with scripted windows, for the end-to-end
// tests. Each connection attempt the alert is asked to show is reported as
//   attempt <uid> <pid> <address> <port> <process path>
// and answered with the next answer of the command line, in order (the last one repeats):
//   allow-until-quit-host   allow, until the process quits, this host on any port
//   allow-forever-any       allow, forever, any connection of the process
//   deny-once               deny, this time only
//   wait                    no answer: the alert stays until its attempt is obsolete ("obsolete")
// With "--window" first, the attempts are shown in the agent's real connection alert and each answer is a
// person's input, as one argument of words separated by blanks: keys ("return", "escape", "left", "right",
// "up", "down", or one character such as "f" for Forever, "o" for once, "a" for any connection, "s" to step
// the scope) and clicks ("click-allow", "click-deny"), given to the alert once its key guard has passed;
// "wait-reverse" holds the words behind it until the header shows the address's reverse name (or that it has
// none) and prints "reverse <the header's Reverse DNS Name row>". With "--reminder" (after "--window") the
// software-update reminder is opened once the agent has launched, as when its date has come, and stays open
// ("reminder open", and "answered with the reminder open" for each answer given while it is).
// "ready" is printed once the agent has finished launching with its daemon session, "answered <answer>"
// after each reply; "notice <message>" for each notice the agent shows. With "--hold <seconds>" first, each scripted answer is given that long after its attempt
// arrived instead of on the next turn of the run loop, as by a person who takes their time. With "--meter" first, the figures its status item's meter shows are printed whenever
// they change, as the network monitor feeds them:
//   meter <incoming level> <outgoing level> <incoming rate> | <outgoing rate>
// The agent's own messages go to standard error.

#include "FWAAgentMain.h"
#include "FWAStatusItemView.h"
#include "FWAConnectionAlertButton.h"
#include "FWAConnectionAlertPanel.h"
#include "FWAConnectionAlertWindowController.h"
#include "FWASoftwareUpdate.h"
#include "FWAWindowPresenter.h"
#include "FWConnectionAttemptPresentation.h"
#include "QVHostAndUser.h"

#include "FWIPAddress.h"
#include "FWProtectVerifiedProgram.h"

#include "appkit/Alert.h"
#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Panel.h"
#include "appkit/StatusBar.h"
#include "appkit/StatusItem.h"
#include "foundation/Clock.h"

#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <cstdio>

namespace {

NS::Ref<QVSUReminder> reminder;

void report(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void reportAttempt(const FWConnectionAttempt& attempt)
{
    report(QStringLiteral("attempt %1 %2 %3 %4 %5")
               .arg(attempt.processOwnerUserID())
               .arg(attempt.processID())
               .arg(attempt.IPAddress() ? attempt.IPAddress()->displayString() : QStringLiteral("-"))
               .arg(attempt.port())
               .arg(attempt.processPath()));
}

class ScriptedPresenter : public FWAAlertPresenter {
public:
    ScriptedPresenter(QStringList answers, NS::Ref<FWAUserNotificationCenter> notifications, double hold)
        : m_answers(std::move(answers)), m_notifications(std::move(notifications)), m_hold(hold)
    {
    }
    bool isConnectionAlertVisible() const override { return bool(m_shown); }
    bool hasDetachedPopoverWindows() const override { return false; }
    FWConnectionAttemptRef shownConnectionAttempt() const override { return m_shown; }
    void runForConnectionAttempt(const FWConnectionAttemptRef& attempt, const FWALifetimeChoices& choices,
                                 ReplyHandler replyHandler) override
    {
        m_shown = attempt;
        reportAttempt(*attempt);
        const QString answer = m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.value(0);
        if (answer == QLatin1String("wait"))
            return;
        // Answered on the next turn of the run loop, as a person's click would be (or after the hold).
        NS::Timer::scheduledTimer(m_hold, false, [this, answer, choices, replyHandler](NS::Timer&) {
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
    void deliverNotification(const FWAUserNotificationRequest& n) override
    {
        m_notifications->presentNotificationWithTitle(n.title, n.subtitle, n.informativeText, n.userInfo, n.delay);
    }
    bool hasVisibleNotifications() const override { return m_notifications->hasVisibleNotifications(); }
    void showNotice(const QString& message, const QString&, const QString&) override
    {
        report(QStringLiteral("notice %1").arg(message));
    }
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
    NS::Ref<FWAUserNotificationCenter> m_notifications;
    double m_hold = 0;
    FWConnectionAttemptRef m_shown;
};

// The real alert, answered by synthetic input.
class InputPresenter : public FWAWindowPresenter {
public:
    InputPresenter(QStringList answers, const NS::Ref<NS::Application>& app,
                   const NS::Ref<FWAUserNotificationCenter>& notifications)
        : FWAWindowPresenter(app, notifications), m_answers(std::move(answers)), m_app(app)
    {
    }
    void runForConnectionAttempt(const FWConnectionAttemptRef& attempt, const FWALifetimeChoices& choices,
                                 ReplyHandler replyHandler) override
    {
        reportAttempt(*attempt);
        const QString answer = m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.value(0);
        FWAWindowPresenter::runForConnectionAttempt(
            attempt, choices, [answer, replyHandler](const FWAConnectionAlertReplyRef& reply, const FWConnectionAttemptRef& a) {
                // Told before the answer is handed on: afterwards the agent hides itself, and its windows with it.
                if (reply && reminder && reminder->alert() && reminder->alert()->window()->isVisible())
                    report(QStringLiteral("answered with the reminder open"));
                replyHandler(reply, a);
                if (reply)
                    report(QStringLiteral("answered %1").arg(answer));
            });
        // A person reads the alert first; the panel refuses keys in its first quarter second.
        NS::Timer::scheduledTimer(0.4, false, [this, answer](NS::Timer&) {
            give(answer.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        });
    }

private:
    // The Reverse DNS Name row of the header as the alert shows it; empty while the look-up runs.
    QString shownReverseName()
    {
        const auto alert = connectionAlert();
        const auto attempt = alert->connectionAttempt();
        if (!attempt || FWConnectionAttemptPresentation::host(*attempt)->reverseNameFetchProgress() != 2)
            return QString();
        const QString expected = FWConnectionAttemptPresentation::host(*attempt)->reverseDisplayName();
        for (const QString& line : alert->headerText().split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("Reverse DNS Name")) && line.endsWith(QLatin1Char('\t') + expected))
                return expected;
        return QString();
    }

    void give(QStringList words)
    {
        const auto alert = connectionAlert();
        const auto panel = alert->panel();
        static const QHash<QString, QString> named = {
            {QStringLiteral("return"), QStringLiteral("\r")},         {QStringLiteral("escape"), QStringLiteral("\x1b")},
            {QStringLiteral("up"), QString(QChar(0xF700))},            {QStringLiteral("down"), QString(QChar(0xF701))},
            {QStringLiteral("left"), QString(QChar(0xF702))},          {QStringLiteral("right"), QString(QChar(0xF703))},
        };
        while (!words.isEmpty()) {
            const QString word = words.takeFirst();
            if (word == QLatin1String("wait-reverse")) {
                // Looked again every tenth of a second; the header follows the look-up by itself.
                NS::Timer::scheduledTimer(0.1, true, [this, words](NS::Timer& timer) {
                    const QString shown = shownReverseName();
                    if (shown.isEmpty())
                        return;
                    timer.invalidate();
                    report(QStringLiteral("reverse %1").arg(shown));
                    give(words);
                });
                return;
            }
            if (word == QLatin1String("click-allow") || word == QLatin1String("click-deny")) {
                const NS::Ref<NS::View> button =
                    word == QLatin1String("click-allow") ? NS::Ref<NS::View>(alert->allowButton()) : alert->denyButton();
                const NS::Rect b = button->bounds();
                const NS::Point p = button->convertPointToView({NS::NSMidX(b), NS::NSMidY(b)}, nullptr);
                m_app->postEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseUp, p, 0, NS::Clock::uptime(), panel),
                                 false);
                m_app->sendEvent(NS::Event::mouseEventWithType(NS::EventType::LeftMouseDown, p, 0, NS::Clock::uptime(), panel));
                continue;
            }
            const QString characters = named.value(word, word);
            m_app->sendEvent(NS::Event::keyEventWithType(NS::EventType::KeyDown, {0, 0}, 0, NS::Clock::uptime(), panel,
                                                         characters, characters, false, 0));
        }
    }

    QStringList m_answers;
    NS::Ref<NS::Application> m_app;
};

} // namespace

// Reports the meter of the agent's status item whenever what it shows changes.
void watchMeter()
{
    static QString last;
    static NS::Ref<NS::Timer> timer = NS::Timer::scheduledTimer(0.05, true, [](NS::Timer&) {
        for (const auto& item : NS::StatusBar::systemStatusBar()->statusItems()) {
            const auto view = std::dynamic_pointer_cast<FWAStatusItemView>(item->view());
            if (!view)
                continue;
            const FWAStatusItemView::DisplayValues& shown = view->proposedValues();
            const QString line = QStringLiteral("meter %1 %2 %3 | %4")
                                     .arg(shown.trafficLevels[0])
                                     .arg(shown.trafficLevels[1])
                                     .arg(shown.formattedNumericalTrafficRates[0], shown.formattedNumericalTrafficRates[1]);
            if (line != last) {
                last = line;
                report(line);
            }
        }
    });
}

int main(int argc, char** argv)
{
    FWProtectVerifiedProgram(argv[0]);
    NS::UserDefaults::lockArgumentDomain(); // its preferences come from what it stores, never its command line
    QStringList answers;
    for (int i = 1; i < argc; ++i)
        answers << QString::fromLocal8Bit(argv[i]);
    double hold = 0;
    if (answers.size() >= 2 && answers.first() == QLatin1String("--hold")) {
        hold = std::max(0.0, answers.at(1).toDouble());
        answers.erase(answers.begin(), answers.begin() + 2);
    }
    const bool meter = !answers.isEmpty() && answers.first() == QLatin1String("--meter");
    if (meter)
        answers.removeFirst();
    const bool window = !answers.isEmpty() && answers.first() == QLatin1String("--window");
    if (window)
        answers.removeFirst();
    const bool withReminder = !answers.isEmpty() && answers.first() == QLatin1String("--reminder");
    if (withReminder)
        answers.removeFirst();
    if (answers.isEmpty())
        answers << QStringLiteral("deny-once");
    FWAAgentMainOptions options;
    options.logToFile = false;
    options.makePresenter = [answers, window, hold](const NS::Ref<NS::Application>& app,
                                              const NS::Ref<FWAUserNotificationCenter>& notifications)
        -> std::shared_ptr<FWAAlertPresenter> {
        if (window)
            return std::make_shared<InputPresenter>(answers, app, notifications);
        return std::make_shared<ScriptedPresenter>(answers, notifications, hold);
    };
    options.didFinishLaunching = [withReminder, meter](bool connected) {
        if (meter)
            watchMeter();
        if (withReminder) {
            // The reminder's date has come: its first poll opens it.
            const auto defaults = NS::UserDefaults::standardUserDefaults();
            defaults->setPersistentDomain({{FWSURemindSoftwareUpdateDateKey, QVariant::fromValue(NS::Date(NS::Clock::now() - 1))}},
                                          FWSoftwareUpdateDefaultsDomain);
            reminder = NS::make<QVSUReminder>(QVSUReminder::Delegate{}, FWSoftwareUpdateDefaultsDomain, defaults);
            reminder->_poll();
            const auto app = NS::Application::sharedApplication();
            if (reminder->alert() && reminder->alert()->window()->isVisible() && !app->modalWindow())
                report(QStringLiteral("reminder open"));
        }
        report(connected ? QStringLiteral("ready") : QStringLiteral("no session"));
    };
    return FWAAgentMain(options);
}
