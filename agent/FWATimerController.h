#pragma once
// The connection alert's auto-confirmation countdown: a 132 × 132 clock (FWATimerView) shown in the alert's
// popover at the button that will be pressed. The clock shows the whole seconds left: T at first, T − 1
// after 0.45 s and one less each second after, 0 at T − 0.55 s; 0.15 s later it reports the end
// (FWATimerAnimationViewDidFinish), the popover vanishes in a puff, and once it has closed the delegate gets
// timerDidFire. stopTimer at any point closes the popover without reporting. All timing is on the process
// clock; the tick runs in the common modes, so it keeps counting while a menu is open.

#include "QVPopover.h"

#include "appkit/View.h"
#include "appkit/ViewController.h"

inline const QString FWATimerAnimationViewDidFinish = QStringLiteral("FWATimerAnimationViewDidFinish");

class FWATimerController;

class FWATimerControllerDelegate {
public:
    virtual ~FWATimerControllerDelegate() = default;
    virtual void timerDidFire(FWATimerController* timer) = 0;
};

class FWATimerView : public NS::View {
    NS_OBJECT(FWATimerView, NS::View)
public:
    static constexpr double FirstTick = 0.45;
    static constexpr double FinishDelay = 0.15;
    explicit FWATimerView(const NS::Rect& frame);
    ~FWATimerView() override;

    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    double currentValue() const { return m_currentValue; }
    void setCurrentValue(double seconds);
    // The number on the face: the whole seconds left.
    QString timeString() const;
    // The elapsed fraction the coloured wedge shows at `elapsedSeconds` after start: from 0.55 / T to 1
    // over T − 0.55 seconds.
    double wedgeStatusAt(double elapsedSeconds) const;
    bool isRunning() const { return bool(m_tick); }

    void start();
    void stop();
    void drawRect(const NS::Rect& dirtyRect) override;

private:
    void updateString();
    void animationDidFinish();
    double m_duration = 0;
    double m_currentValue = 0;
    double m_startUptime = 0;
    NS::Ref<NS::Timer> m_tick; // not retained by the loop's owner: invalidated on stop
};

class FWATimerController : public NS::ViewController, public QVPopoverDelegate {
    NS_OBJECT(FWATimerController, NS::ViewController)
public:
    static constexpr double ClockSize = 132;
    FWATimerController();
    ~FWATimerController() override;

    void loadView() override;
    NS::Ref<FWATimerView> timerView() const { return m_timerView; }
    std::shared_ptr<FWATimerControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<FWATimerControllerDelegate>& delegate) { m_delegate = delegate; }
    bool timerHasFired() const { return m_timerHasFired; }

    void startTimerWithDuration(unsigned seconds, const NS::Ref<NS::View>& anchor, const NS::Ref<QVPopover>& popover);
    void startTimerWithDuration(unsigned seconds, unsigned elapsed, const NS::Ref<NS::View>& anchor,
                                const NS::Ref<QVPopover>& popover);
    void stopTimer();

    std::optional<bool> popoverShouldClose(QVPopover*) override { return false; }
    void popoverDidShow(const NS::Notification& note) override;
    void popoverDidClose(const NS::Notification& note) override;

private:
    void processTimerFinishedNotification(const NS::Notification& note);
    NS::Ref<NS::Image> imageOfTimerView() const;
    NS::Ref<FWATimerView> m_timerView;
    bool m_timerHasFired = false;
    std::weak_ptr<FWATimerControllerDelegate> m_delegate;
    NS::Weak<QVPopover> m_popover;
    bool m_observer = false;
};
