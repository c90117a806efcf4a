#include "FWAStatusItemView.h"

#include "FWAStatusItemImages.h"
#include "FWALaunchers.h"
#include "FWTrafficMeter.h"

#include "FWMiscFoundationFunctions.h"

#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/Pasteboard.h"
#include "appkit/Shadow.h"
#include "appkit/StatusBar.h"
#include "appkit/StatusItem.h"
#include "appkit/StringDrawing.h"
#include "appkit/TrackingArea.h"
#include "foundation/Clock.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"

#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <unistd.h>

NS_DEFINE_CLASS(FWAStatusItemView, 0)

namespace {

constexpr double BaseWidth = 28, IndicatorWidth = 36, NumbersWidth = 50;
// The unlit bars: every bar in the panel's text colour at a little over half strength. Fainter (as a menu bar
// of one known colour allows), they vanish against many desktop panels, whose colour the desktop does not
// always tell; the tray picture's outline (StatusItem::trayImage) sets them off a panel of the other kind.
constexpr double UnlitOpacity = 0.55;

double roundedOpacity(double x)
{
    if (!(x > 0))
        return 0;
    return std::round(std::min(x, 1.0) * 20) / 20;
}

// Where a meter image goes: incoming at x 6 (6.5 on a retina display), outgoing at 15, 2 points up; moved
// right past the numbers when they are shown.
NS::Rect meterRect(int direction, bool retina, const NS::Size& size, bool numbers)
{
    double x = retina ? 12.5 : 13.0;
    if (direction == FWTrafficMeterOutgoing)
        x += retina ? 2.5 : 2.0;
    else
        x += retina ? -6.0 : -7.0;
    return NS::makeRect(x + (numbers ? NumbersWidth : 0), 2, size.width, size.height);
}

} // namespace

FWAStatusItemView::FWAStatusItemView() : NS::View(NS::makeRect(0, 0, BaseWidth, 22)) { commonInit(); }

FWAStatusItemView::FWAStatusItemView(const NS::Rect& frame) : NS::View(frame) { commonInit(); }

void FWAStatusItemView::commonInit()
{
    NS::registerForDraggedTypes(this, {NS::FilenamesPboardType});
    setAppearanceFromDefaults();
    if (NS::UserDefaults::standardUserDefaults()->boolForKey(QStringLiteral("LogDrawingFrameRate"))) {
        m_frameRateLogTimer = NS::Timer::scheduledTimer(1.0, true, [this](NS::Timer&) {
            NS::Log("Ferrowall - Current status item redraw rate is %lu FPS", qulonglong(m_framesDrawn));
            m_framesDrawn = 0;
        });
    }
    m_ruleCreator = [](const QString& executablePath) {
        FWCreateRuleInConfiguration(0, executablePath, QString(), QString(), QString(), QString(), 0, qint64(::getuid()));
    };
}

FWAStatusItemView::~FWAStatusItemView()
{
    for (const auto& timer : {m_displayUpdateTimer, m_mouseRestsInsideTimer, m_setAsStatusItemViewAgainTimer,
                              m_recordingAnimationTimer, m_frameRateLogTimer}) {
        if (timer)
            timer->invalidate();
    }
    if (m_observingTheme)
        NS::DistributedNotificationCenter::defaultCenter().removeObserver(this);
}

void FWAStatusItemView::setAppearanceFromDefaults()
{
    // The setting wins where it is made; otherwise the panel's own appearance as the desktop reports it.
    const QVariant style = NS::UserDefaults::standardUserDefaults()->objectForKey(QStringLiteral("AppleInterfaceStyle"));
    setStatusBarUsesDarkTheme(style.typeId() == QMetaType::QString ? style.toString() == u"Dark"
                                                                    : NS::StatusBar::usesDarkAppearance());
}

void FWAStatusItemView::startObservingAppearanceChanges()
{
    if (m_observingTheme)
        return;
    m_observingTheme = true;
    NS::DistributedNotificationCenter::defaultCenter().addObserver(
        this, QStringLiteral("AppleInterfaceThemeChangedNotification"), QString(),
        [this](const QString&, const QString&, const QVariantMap&) { setAppearanceFromDefaults(); });
}

// --- properties -------------------------------------------------------------------------------------------

void FWAStatusItemView::setStatusItem(const NS::Ref<NS::StatusItem>& item)
{
    m_statusItem = item;
    m_setAsStatusItemViewAgainCount = 0;
    if (m_setAsStatusItemViewAgainTimer) {
        m_setAsStatusItemViewAgainTimer->invalidate();
        m_setAsStatusItemViewAgainTimer = nullptr;
    }
    _setAsStatusItemViewAgain();
}

void FWAStatusItemView::_setAsStatusItemViewAgain()
{
    m_setAsStatusItemViewAgainTimer = nullptr;
    const auto item = m_statusItem.lock();
    if (!item)
        return;
    if (!m_isHighlighted)
        item->setView(std::static_pointer_cast<NS::View>(self()));
    const quint64 previous = m_setAsStatusItemViewAgainCount++;
    if (previous + 1 < MaxReinstallations) {
        std::weak_ptr<FWAStatusItemView> weak = std::static_pointer_cast<FWAStatusItemView>(self());
        m_setAsStatusItemViewAgainTimer =
            NS::Timer::timer(double(m_setAsStatusItemViewAgainCount) * ReinstallStep, false, [weak](NS::Timer&) {
                if (auto view = weak.lock())
                    view->_setAsStatusItemViewAgain();
            });
        NS::RunLoop::current()->addTimer(m_setAsStatusItemViewAgainTimer, NS::RunLoopCommonModes);
    }
}

void FWAStatusItemView::setStatusBarUsesDarkTheme(bool on)
{
    if (on == m_statusBarUsesDarkTheme)
        return;
    m_statusBarUsesDarkTheme = on;
    redisplay();
}

void FWAStatusItemView::setHighlighted(bool on)
{
    if (on == m_isHighlighted)
        return;
    m_isHighlighted = on;
    redisplay();
}

#define FWA_FRAME_SETTER(setter, member, type)                                                                   \
    void FWAStatusItemView::setter(type value)                                                                   \
    {                                                                                                            \
        if (value == member)                                                                                     \
            return;                                                                                              \
        member = value;                                                                                          \
        _updateFrame();                                                                                          \
        redisplay();                                                                                             \
    }
FWA_FRAME_SETTER(setBackgroundType, m_backgroundType, qint32)
FWA_FRAME_SETTER(setShowFilterIsOffIndication, m_showFilterIsOffIndication, bool)
FWA_FRAME_SETTER(setShowNetworkActivityInMenubar, m_showNetworkActivityInMenubar, bool)
FWA_FRAME_SETTER(setShowsNumericalTrafficRates, m_showsNumericalTrafficRates, bool)
FWA_FRAME_SETTER(setShowsTrafficRates, m_showsTrafficRates, bool)
FWA_FRAME_SETTER(setMonochrome, m_isMonochrome, bool)
#undef FWA_FRAME_SETTER

void FWAStatusItemView::setShowTrafficCaptureIndication(bool on)
{
    if (on == m_showTrafficCaptureIndication)
        return;
    m_showTrafficCaptureIndication = on;
    if (m_recordingAnimationTimer) {
        m_recordingAnimationTimer->invalidate();
        m_recordingAnimationTimer = nullptr;
    }
    m_recordingIndicationOnImage = false;
    if (on) {
        std::weak_ptr<FWAStatusItemView> weak = std::static_pointer_cast<FWAStatusItemView>(self());
        m_recordingAnimationTimer = NS::Timer::timer(CaptureBlinkInterval, true, [weak](NS::Timer&) {
            if (auto view = weak.lock()) {
                view->m_recordingIndicationOnImage = !view->m_recordingIndicationOnImage;
                view->redisplay();
            }
        });
        NS::RunLoop::current()->addTimer(m_recordingAnimationTimer, NS::RunLoopCommonModes);
    }
    _updateFrame();
    redisplay();
}

void FWAStatusItemView::setHaveNoDaemonConnection(bool on)
{
    m_haveNoDaemonConnection = on;
    setShowFilterIsOffIndication(on);
}

double FWAStatusItemView::viewWidth() const
{
    if (!m_showsTrafficRates)
        return BaseWidth;
    double width = (m_showFilterIsOffIndication || m_showTrafficCaptureIndication) ? IndicatorWidth : BaseWidth;
    if (m_showNetworkActivityInMenubar && m_showsNumericalTrafficRates)
        width += NumbersWidth;
    return width;
}

void FWAStatusItemView::_updateFrame()
{
    const double width = viewWidth();
    if (width == frame().size.width)
        return;
    const auto item = m_statusItem.lock();
    const double height = item && item->statusBar() ? item->statusBar()->thickness()
                                                                     : NS::StatusBar::systemStatusBar()->thickness();
    setFrameSize(NS::makeSize(width, height));
}

// --- redraw limiting ----------------------------------------------------------------------------------------

QString FWAStatusItemView::formattedRate(double v)
{
    if (!(v > 0)) // 0, and anything that is not a rate
        return ZeroRateText;
    if (v < 1000) {
        QLocale locale;
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        return locale.toString(v / 1000, 'f', v < 100 ? 2 : 1) + QStringLiteral(" kB/s");
    }
    return FWFormatValueWithUnit(false, QStringLiteral("B/s"), std::round(v / 100) * 100);
}

void FWAStatusItemView::setTrafficIndicatorLevels(const std::array<double, 2>& levels, const QVariantList&)
{
    m_proposed.trafficLevels = levels;
    const bool differs = FWTrafficMeterBarCount(levels[0]) != FWTrafficMeterBarCount(m_current.trafficLevels[0]) ||
                         FWTrafficMeterBarCount(levels[1]) != FWTrafficMeterBarCount(m_current.trafficLevels[1]);
    if (differs)
        scheduleLimitedRedraw();
}

void FWAStatusItemView::setTrafficIndicatorLevelsForNumericalDisplay(const std::array<double, 2>& bytesPerSecond)
{
    m_proposed.formattedNumericalTrafficRates = {formattedRate(bytesPerSecond[0]), formattedRate(bytesPerSecond[1])};
    if (m_proposed.formattedNumericalTrafficRates != m_current.formattedNumericalTrafficRates)
        scheduleLimitedRedraw();
}

void FWAStatusItemView::setTrafficIndicatorOpacity(const std::array<double, 2>& opacity)
{
    m_proposed.trafficIndicatorOpacity = {roundedOpacity(opacity[0]), roundedOpacity(opacity[1])};
    if (m_proposed.trafficIndicatorOpacity != m_current.trafficIndicatorOpacity)
        scheduleLimitedRedraw();
}

void FWAStatusItemView::setBlockedIndicationOpacity(double opacity)
{
    m_proposed.blockedIndicationOpacity = roundedOpacity(opacity);
    if (m_proposed.blockedIndicationOpacity != m_current.blockedIndicationOpacity)
        scheduleLimitedRedraw();
}

void FWAStatusItemView::scheduleLimitedRedraw()
{
    if (m_displayUpdateIsScheduled)
        return;
    // The next full tenth of a second; never the tenth of the last limited redraw again, so that a change
    // proposed at the very moment of a redraw waits for the next tenth.
    const double t = NS::Clock::now();
    const double tenth = std::max(std::ceil(t * 10), m_lastLimitedRedrawTenth + 1);
    const double delay = std::max(0.0, tenth / 10 - t);
    std::weak_ptr<FWAStatusItemView> weak = std::static_pointer_cast<FWAStatusItemView>(self());
    m_displayUpdateTimer = NS::Timer::timer(delay, false, [weak](NS::Timer&) {
        if (auto view = weak.lock())
            view->limitedRedraw();
    });
    NS::RunLoop::current()->addTimer(m_displayUpdateTimer, NS::RunLoopCommonModes);
    m_displayUpdateIsScheduled = true;
}

void FWAStatusItemView::limitedRedraw()
{
    m_lastLimitedRedrawTenth = std::round(NS::Clock::now() * 10);
    m_displayUpdateIsScheduled = false;
    m_displayUpdateTimer = nullptr;
    bool copied = false;
    if (FWTrafficMeterBarCount(m_proposed.trafficLevels[0]) != FWTrafficMeterBarCount(m_current.trafficLevels[0]) ||
        FWTrafficMeterBarCount(m_proposed.trafficLevels[1]) != FWTrafficMeterBarCount(m_current.trafficLevels[1])) {
        m_current.trafficLevels = m_proposed.trafficLevels;
        copied = true;
    }
    if (m_proposed.trafficIndicatorOpacity != m_current.trafficIndicatorOpacity) {
        m_current.trafficIndicatorOpacity = m_proposed.trafficIndicatorOpacity;
        copied = true;
    }
    if (m_proposed.blockedIndicationOpacity != m_current.blockedIndicationOpacity) {
        m_current.blockedIndicationOpacity = m_proposed.blockedIndicationOpacity;
        copied = true;
    }
    if (m_proposed.formattedNumericalTrafficRates != m_current.formattedNumericalTrafficRates) {
        m_current.formattedNumericalTrafficRates = m_proposed.formattedNumericalTrafficRates;
        copied = true;
    }
    if (copied)
        redisplay();
}

void FWAStatusItemView::redisplay()
{
    if (m_displayUpdateTimer) {
        m_displayUpdateTimer->invalidate();
        m_displayUpdateTimer = nullptr;
    }
    m_displayUpdateIsScheduled = false;
    ++m_redrawCount;
    setNeedsDisplay(true);
    if (const auto item = m_statusItem.lock())
        item->update();
}

// --- events -----------------------------------------------------------------------------------------------

void FWAStatusItemView::updateTrackingAreas()
{
    if (m_trackingArea)
        removeTrackingArea(m_trackingArea);
    m_trackingArea = NS::make<NS::TrackingArea>(NS::ZeroRect,
                                                NS::TrackingMouseEnteredAndExited | NS::TrackingActiveAlways |
                                                    NS::TrackingInVisibleRect,
                                                std::static_pointer_cast<NS::Responder>(self()));
    addTrackingArea(m_trackingArea);
}

void FWAStatusItemView::mouseEntered(const NS::Ref<NS::Event>&)
{
    if (m_showsDropIndication)
        return;
    if (m_mouseRestsInsideTimer)
        m_mouseRestsInsideTimer->invalidate();
    const quint32 displayID = m_displayIDSource ? m_displayIDSource() : 0;
    std::weak_ptr<FWAStatusItemView> weak = std::static_pointer_cast<FWAStatusItemView>(self());
    m_mouseRestsInsideTimer = NS::Timer::scheduledTimer(
        MouseRestDelay, false,
        [weak](NS::Timer& timer) {
            auto view = weak.lock();
            if (!view)
                return;
            view->m_mouseRestsInsideTimer = nullptr;
            if (view->m_delegate)
                view->m_delegate->statusItemViewMouseRestsInside(
                    view.get(), timer.userInfo().toMap().value(QStringLiteral("displayID")).toUInt());
        },
        QVariantMap{{QStringLiteral("displayID"), displayID}});
}

void FWAStatusItemView::mouseExited(const NS::Ref<NS::Event>&)
{
    if (m_mouseRestsInsideTimer) {
        m_mouseRestsInsideTimer->invalidate();
        m_mouseRestsInsideTimer = nullptr;
    }
    if (m_delegate)
        m_delegate->statusItemViewMouseExited(this);
}

void FWAStatusItemView::mouseDown(const NS::Ref<NS::Event>&)
{
    if (m_mouseRestsInsideTimer) {
        m_mouseRestsInsideTimer->invalidate();
        m_mouseRestsInsideTimer = nullptr;
    }
    if (m_delegate)
        m_delegate->statusItemViewClicked(this);
}

// --- dragging -----------------------------------------------------------------------------------------------

bool FWAStatusItemView::acceptsDroppedFiles(const QStringList& files)
{
    if (files.size() != 1)
        return false;
    const QFileInfo info(files.first());
    if (info.suffix() == u"app")
        return true;
    return info.exists() && !info.isDir() && info.isExecutable();
}

static QStringList draggedFiles(NS::DraggingInfo& info)
{
    const auto pasteboard = info.draggingPasteboard();
    if (!pasteboard)
        return {};
    return pasteboard->propertyListForType(NS::FilenamesPboardType).toStringList();
}

unsigned FWAStatusItemView::draggingEntered(NS::DraggingInfo& info)
{
    if (!acceptsDroppedFiles(draggedFiles(info)))
        return NS::DragOperationNone;
    m_showsDropIndication = true;
    redisplay();
    return NS::DragOperationGeneric;
}

void FWAStatusItemView::draggingExited(NS::DraggingInfo*)
{
    m_showsDropIndication = false;
    redisplay();
}

void FWAStatusItemView::draggingEnded()
{
    m_showsDropIndication = false;
    redisplay();
}

bool FWAStatusItemView::performDragOperation(NS::DraggingInfo& info)
{
    const QStringList files = draggedFiles(info);
    // The drag was accepted on entering; a drop that changed meanwhile is not turned into a rule.
    if (!acceptsDroppedFiles(files))
        return false;
    const QString executable = QVExecutablePathForBundlePath(files.last());
    if (m_ruleCreator && !executable.isEmpty())
        m_ruleCreator(executable);
    return true;
}

// --- drawing ------------------------------------------------------------------------------------------------

void FWAStatusItemView::drawRect(const NS::Rect& dirtyRect)
{
    ++m_framesDrawn;
    if (const auto item = m_statusItem.lock())
        item->drawStatusBarBackgroundInRect(dirtyRect, m_isHighlighted);
    QPainter* painter = NS::GraphicsContext::currentPainter();
    NS::GraphicsContext* context = NS::GraphicsContext::currentContext();
    const bool retina = context && context->backingScale() > 1;
    const NS::Rect b = bounds();
    if (m_showTrafficCaptureIndication && painter) {
        painter->save();
        QPainterPath clip;
        clip.setFillRule(Qt::OddEvenFill);
        clip.addRect(QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height));
        clip.addEllipse(QRectF(NS::NSMaxX(b) - 15, b.origin.y + 1, 14, 14));
        painter->setClipPath(clip, Qt::IntersectClip);
    }
    if (m_showsTrafficRates)
        drawTrafficLayer(retina);
    if (m_showTrafficCaptureIndication) {
        if (painter)
            painter->restore();
        drawTrafficCaptureIndication(m_isHighlighted);
    } else if (m_showFilterIsOffIndication) {
        drawFilterIsOffIndication();
    }
    if (m_showsDropIndication && painter) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(QColor(56, 117, 215), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(b.origin.x + 1, b.origin.y + 1, b.size.width - 2, b.size.height - 2), 4, 4);
        painter->restore();
    }
}

void FWAStatusItemView::drawTrafficLayer(bool retina)
{
    QPainter* painter = NS::GraphicsContext::currentPainter();
    const NS::Rect rect = bounds();
    if (painter && (m_backgroundType == 1 || m_backgroundType == 2)) {
        const QColor tint = m_backgroundType == 1 ? QColor::fromRgbF(0, 167.0f / 255, 12.0f / 255, 0.2f)
                                                  : QColor::fromRgbF(1, 0, 0, 0.15f);
        painter->fillRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height), tint);
    }
    const bool highlight = m_isHighlighted && !m_showFilterIsOffIndication;
    const bool numbers = m_showsNumericalTrafficRates;
    if (!m_showNetworkActivityInMenubar) {
        const auto image =
            FWAStatusItemImageNamed(m_isHighlighted || m_statusBarUsesDarkTheme ? QStringLiteral("TrafficLightsOffH")
                                                                               : QStringLiteral("TrafficLightsOff"));
        if (image) {
            const NS::Size s = image->size();
            image->drawInRect(NS::makeRect(retina ? 6.5 : 6, retina ? 0 : 1, s.width, s.height), NS::ZeroRect,
                              NS::CompositingOperation::SourceOver, UnlitOpacity, true);
        }
        return;
    }
    for (int direction : {FWTrafficMeterIncoming, FWTrafficMeterOutgoing}) {
        NS::Image* base = FWTrafficMeterImage(retina, true, highlight, m_statusBarUsesDarkTheme, direction, 1.0);
        base->drawInRect(meterRect(direction, retina, base->size(), numbers), NS::ZeroRect,
                         NS::CompositingOperation::SourceOver, UnlitOpacity, true);
    }
    bool showLitMeters = true;
    if (m_backgroundType != 2 && m_current.blockedIndicationOpacity > 0) {
        if (const auto blocked = FWAStatusItemImageNamed(QStringLiteral("BlockedConnection"))) {
            const NS::Size s = blocked->size();
            const double x = (BaseWidth - s.width) / 2 + 0.5 + (numbers ? NumbersWidth : 0);
            blocked->drawInRect(NS::makeRect(x, (rect.size.height - s.height) / 2, s.width, s.height), NS::ZeroRect,
                                NS::CompositingOperation::SourceOver, m_current.blockedIndicationOpacity, true);
        }
        showLitMeters = m_current.blockedIndicationOpacity <= 0.1;
    }
    if (showLitMeters) {
        for (int direction : {FWTrafficMeterIncoming, FWTrafficMeterOutgoing}) {
            const double opacity = m_current.trafficIndicatorOpacity[size_t(direction)];
            if (!(opacity > 0))
                continue;
            NS::Image* lit = FWTrafficMeterImage(retina, m_isMonochrome, highlight, m_statusBarUsesDarkTheme, direction,
                                                 m_current.trafficLevels[size_t(direction)]);
            lit->drawInRect(meterRect(direction, retina, lit->size(), numbers), NS::ZeroRect,
                            NS::CompositingOperation::SourceOver, opacity, true);
        }
    }
    if (!numbers)
        return;
    const bool dark = m_statusBarUsesDarkTheme;
    QVariantMap attributes;
    NS::Ref<NS::Font> font = retina ? NS::Font::fontWithName(QStringLiteral("Futura"), 8) : NS::Font::boldSystemFontOfSize(9);
    if (!font)
        font = NS::Font::systemFontOfSize(9);
    attributes.insert(NS::FontAttributeName, NS::wrap(font));
    auto paragraph = NS::make<NS::MutableParagraphStyle>();
    paragraph->setAlignment(NS::TextAlignment::Right);
    attributes.insert(NS::ParagraphStyleAttributeName, NS::wrap(paragraph));
    if (retina && !m_isHighlighted && !dark) {
        auto shadow = NS::make<NS::Shadow>();
        shadow->setShadowColor(NS::Color::colorWithCalibratedWhite(1, 0.5));
        shadow->setShadowBlurRadius(0);
        shadow->setShadowOffset(NS::makeSize(0, -0.5));
        attributes.insert(NS::ShadowAttributeName, NS::wrap(shadow));
    }
    const double half = rect.size.height / 2;
    for (int direction : {FWTrafficMeterIncoming, FWTrafficMeterOutgoing}) {
        const QString& text = m_current.formattedNumericalTrafficRates[size_t(direction)];
        const bool zero = text == ZeroRateText;
        NS::Ref<NS::Color> color;
        if (m_isHighlighted)
            color = zero ? NS::Color::colorWithCalibratedWhite(1, dark ? 0.7 : 0.3) : NS::Color::whiteColor();
        else if (zero)
            color = dark ? NS::Color::colorWithCalibratedWhite(1, 0.4) : NS::Color::colorWithCalibratedWhite(0, 0.2);
        else if (m_isMonochrome)
            color = dark ? NS::Color::whiteColor() : NS::Color::blackColor();
        else if (direction == FWTrafficMeterIncoming)
            color = NS::Color::colorWithSRGBRed(34.0 / 255, 128.0 / 255, 36.0 / 255, 1);
        else
            color = NS::Color::colorWithSRGBRed(211.0 / 255, 0, 0, 1);
        attributes.insert(NS::ForegroundColorAttributeName, NS::wrap(color));
        const NS::Rect strip = direction == FWTrafficMeterOutgoing
                                   ? NS::makeRect(rect.origin.x, rect.origin.y + half, NumbersWidth, half)
                                   : NS::makeRect(rect.origin.x, rect.origin.y + (retina ? 2.5 : 2.0), NumbersWidth, half);
        NS::drawStringInRect(text, strip, attributes);
    }
}

void FWAStatusItemView::drawTrafficCaptureIndication(bool highlight)
{
    if (!m_recordingIndicationOnImage && m_showFilterIsOffIndication) {
        drawFilterIsOffIndication();
        return;
    }
    QPainter* painter = NS::GraphicsContext::currentPainter();
    if (!painter)
        return;
    const NS::Rect b = bounds();
    const QRectF square(NS::NSMaxX(b) - 15, b.origin.y + 1, 14, 14);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addEllipse(square.adjusted(1, 1, -1, -1));
    path.addEllipse(square.adjusted(2, 2, -2, -2));
    path.addRoundedRect(square.adjusted(4, 4, -4, -4), 2, 2);
    const float alpha = m_recordingIndicationOnImage ? 1.0f : 0.36f;
    const QColor color = highlight ? QColor::fromRgbF(1, 1, 1, alpha) : QColor::fromRgbF(1, 48.0f / 255, 0, alpha);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, color);
    painter->restore();
}

void FWAStatusItemView::drawFilterIsOffIndication()
{
    const auto caution = FWAStatusItemImageNamed(QStringLiteral("Caution"));
    if (!caution)
        return;
    const NS::Rect b = bounds();
    const NS::Size s = caution->size();
    const NS::Point at = m_showsTrafficRates
                             ? NS::makePoint(std::round(NS::NSMaxX(b) - 2 - s.width), std::round(b.origin.y + 2))
                             : NS::makePoint(std::round(b.origin.x + (b.size.width - s.width) / 2), std::round(b.origin.y + 4));
    caution->drawInRect(NS::makeRect(at.x, at.y, s.width, s.height), NS::ZeroRect, NS::CompositingOperation::SourceOver,
                        1.0, true);
}
