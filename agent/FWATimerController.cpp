#include "FWATimerController.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "foundation/Clock.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"

#include <cmath>

NS_DEFINE_CLASS(FWATimerView, 0)
NS_DEFINE_CLASS(FWATimerController, 0)

// --- the clock ----------------------------------------------------------------------------------------------------

FWATimerView::FWATimerView(const NS::Rect& frame) : NS::View(frame) {}

FWATimerView::~FWATimerView()
{
    if (m_tick)
        m_tick->invalidate();
}

void FWATimerView::setCurrentValue(double seconds)
{
    m_currentValue = seconds;
    setNeedsDisplay(true);
}

QString FWATimerView::timeString() const
{
    return QString::number(qint64(std::trunc(m_duration - m_currentValue)));
}

double FWATimerView::wedgeStatusAt(double elapsed) const
{
    if (m_duration <= 0.55)
        return 1;
    const double s0 = 0.55 / m_duration;
    const double t = std::clamp(elapsed / (m_duration - 0.55), 0.0, 1.0);
    return s0 + (1.0 - s0) * t;
}

void FWATimerView::start()
{
    if (m_tick)
        m_tick->invalidate();
    m_startUptime = NS::Clock::uptime();
    std::weak_ptr<FWATimerView> weak = std::static_pointer_cast<FWATimerView>(self());
    m_tick = NS::make<NS::Timer>(NS::Date::dateWithTimeIntervalSinceNow(FirstTick), 1.0, true, [weak](NS::Timer&) {
        if (auto view = weak.lock())
            view->updateString();
    });
    NS::RunLoop::main()->addTimer(m_tick, NS::RunLoopCommonModes);
    setNeedsDisplay(true);
}

void FWATimerView::stop()
{
    if (m_tick)
        m_tick->invalidate();
    m_tick.reset();
    NS::cancelPreviousPerformRequests(this, &FWATimerView::animationDidFinish, QVariant());
}

void FWATimerView::updateString()
{
    setCurrentValue(m_currentValue + 1);
    if (m_currentValue >= m_duration) {
        if (m_tick)
            m_tick->invalidate();
        m_tick.reset();
        NS::performSelector(this, &FWATimerView::animationDidFinish, QVariant(), FinishDelay, {NS::RunLoopCommonModes});
    }
}

void FWATimerView::animationDidFinish()
{
    NS::NotificationCenter::defaultCenter().post(FWATimerAnimationViewDidFinish, self());
}

void FWATimerView::drawRect(const NS::Rect&)
{
    const NS::Rect b = bounds();
    // The dial.
    const NS::Rect dial = NS::NSInsetRect(b, 13, 13);
    NS::Color::colorWithCalibratedWhite(50.0 / 255, 1)->setFill();
    NS::BezierPath::bezierPathWithOvalInRect(dial)->fill();
    NS::Color::whiteColor()->setStroke();
    auto rim = NS::BezierPath::bezierPathWithOvalInRect(dial);
    rim->setLineWidth(1.2);
    rim->stroke();
    // The wedge: the elapsed part, from green through orange to red.
    const double status = isRunning() ? wedgeStatusAt(NS::Clock::uptime() - m_startUptime) : 0;
    if (status > 0) {
        const NS::Rect circle = NS::NSInsetRect(b, 14.5, 14.5);
        const NS::Point c{NS::NSMidX(circle), NS::NSMidY(circle)};
        auto wedge = NS::BezierPath::bezierPath();
        wedge->moveToPoint(c);
        wedge->appendBezierPathWithArcWithCenter(c, circle.size.width / 2, 90, 90 - 360 * status, true);
        wedge->closePath();
        const double r = status < 0.5 ? 42 + (255 - 42) * status * 2 : 255;
        const double g = status < 0.5 ? 185 : 180 - (180 - 24) * (status - 0.5) * 2;
        NS::Color::colorWithDeviceRed(r / 255, g / 255, status < 0.5 ? 16.0 / 255 : 0, 1)->setFill();
        wedge->fill();
    }
    // The face with the seconds left.
    const NS::Rect face = NS::NSInsetRect(b, 32, 32);
    NS::Color::colorWithCalibratedWhite(245.0 / 255, 1)->setFill();
    NS::BezierPath::bezierPathWithOvalInRect(face)->fill();
    const QVariantMap attributes{{NS::FontAttributeName, NS::wrap(NS::Font::fontWithName(QStringLiteral("Helvetica-Bold"), 26))},
                                 {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::blackColor())}};
    const QString text = timeString();
    const NS::Size size = NS::stringSizeWithAttributes(text, attributes);
    NS::drawStringAtPoint(text, {NS::NSMidX(face) - size.width / 2, NS::NSMidY(face) - size.height / 2}, attributes);
}

// --- the controller -----------------------------------------------------------------------------------------------

FWATimerController::FWATimerController()
{
    loadView();
}

FWATimerController::~FWATimerController()
{
    if (m_observer)
        NS::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_timerView)
        m_timerView->stop();
}

void FWATimerController::loadView()
{
    if (m_timerView)
        return;
    m_timerView = NS::make<FWATimerView>(NS::makeRect(0, 0, ClockSize, ClockSize));
    setView(m_timerView);
    NS::NotificationCenter::defaultCenter().addObserver(
        this, FWATimerAnimationViewDidFinish, m_timerView.get(),
        [this](const NS::Notification& note) { processTimerFinishedNotification(note); });
    m_observer = true;
}

void FWATimerController::startTimerWithDuration(unsigned seconds, const NS::Ref<NS::View>& anchor,
                                                const NS::Ref<QVPopover>& popover)
{
    startTimerWithDuration(seconds, 0, anchor, popover);
}

void FWATimerController::startTimerWithDuration(unsigned seconds, unsigned elapsed, const NS::Ref<NS::View>& anchor,
                                                const NS::Ref<QVPopover>& popover)
{
    m_timerHasFired = false;
    m_popover = popover;
    m_timerView->setDuration(seconds);
    m_timerView->setCurrentValue(elapsed);
    if (!popover || !anchor)
        return;
    popover->setDelegate(self());
    popover->setContentViewController(std::static_pointer_cast<NS::ViewController>(self()));
    popover->showRelativeToRect(NS::NSInsetRect(anchor->bounds(), 0, 3), anchor, QVMaxYEdge);
}

void FWATimerController::stopTimer()
{
    m_timerView->stop();
    auto popover = m_popover.lock();
    m_popover.reset();
    if (!popover)
        return;
    popover->setAnimates(true);
    if (popover->delegate() == self())
        popover->setDelegate(nullptr);
    popover->close();
    if (popover->contentViewController() == self())
        popover->setContentViewController(nullptr);
}

void FWATimerController::popoverDidShow(const NS::Notification& note)
{
    if (note.sender() == m_popover.lock().get())
        m_timerView->start();
}

void FWATimerController::popoverDidClose(const NS::Notification&)
{
    if (!m_timerHasFired)
        return;
    if (auto delegate = m_delegate.lock())
        delegate->timerDidFire(this);
}

void FWATimerController::processTimerFinishedNotification(const NS::Notification&)
{
    m_timerHasFired = true;
    if (auto popover = m_popover.lock())
        popover->hidePopoverWithPoofAnimationUsingContentImage(imageOfTimerView());
}

NS::Ref<NS::Image> FWATimerController::imageOfTimerView() const
{
    NS::View* host = m_timerView->superview() ? m_timerView->superview() : m_timerView.get();
    const NS::Rect rect = host->bounds();
    auto rep = host->bitmapImageRepForCachingDisplayInRect(rect);
    if (!rep)
        return nullptr;
    host->cacheDisplayInRect(rect, rep);
    auto image = NS::make<NS::Image>(rect.size);
    image->addRepresentation(rep);
    return image;
}
