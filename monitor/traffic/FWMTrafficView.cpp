#include "FWMTrafficView.h"

#include "FWMApplication.h"
#include "FWMDataModel.h"
#include "FWMSystemEvent.h"
#include "FWMSystemEventsHistory.h"
#include "FWMTrafficOverlay.h"
#include "FWTrafficMeter.h"
#include "QVLocalizedString.h"

#include "appkit/Button.h"
#include "appkit/Color.h"
#include "appkit/Cursor.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/Shadow.h"
#include "appkit/Slider.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextField.h"
#include "appkit/TrackingArea.h"
#include "appkit/Window.h"
#include "foundation/Number.h"
#include "foundation/NotificationCenter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

NS_DEFINE_CLASS(FWMTrafficView, 0)

namespace {

using namespace FWMTrafficDiagram;

const QString kDataIsLinearKey = QStringLiteral("TrafficViewDataIsLinear");
const QString kDisableAutozoomKey = QStringLiteral("TrafficViewDisableAutozoom");
const QString kTimeRangeKey = QStringLiteral("TrafficViewTimeRange");

// Colours, gradients and fonts, made once for the process.
struct Palette {
    QColor background[2] = {QColor::fromRgbF(0, 0.14f, 0, 1), QColor::fromRgbF(0.14f, 0, 0, 1)};
    QColor backgroundOutsideFocus[2] = {QColor::fromRgbF(0, 0.06f, 0, 1), QColor::fromRgbF(0.06f, 0, 0, 1)};
    QColor backgroundInsideFocus[2] = {QColor::fromRgbF(0, 0.19f, 0, 1), QColor::fromRgbF(0.19f, 0, 0, 1)};
    QColor zeroLine = QColor::fromRgbF(1, 1, 1, 0.2f);
    QColor tickLine = QColor::fromRgbF(1, 1, 1, 0.2f);
    std::pair<QColor, QColor> curve[2] = {{QColor::fromRgbF(0, 0.5f, 0, 1), QColor::fromRgbF(0.4f, 1, 0.4f, 1)},
                                          {QColor::fromRgbF(0.5f, 0, 0, 1), QColor::fromRgbF(1, 0.4f, 0.4f, 1)}};
    std::pair<QColor, QColor> curveOutsideFocus[2] = {
        {QColor::fromRgbF(0, 0.12f, 0, 1), QColor::fromRgbF(0.2f, 0.62f, 0.2f, 1)},
        {QColor::fromRgbF(0.12f, 0, 0, 1), QColor::fromRgbF(0.62f, 0.2f, 0.2f, 1)}};
    QVariantMap tickLabelAttributes{
        {NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(8))},
        {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::colorWithDeviceWhite(1.0, 0.3))}};
};

const Palette& palette()
{
    static const Palette p;
    return p;
}

QRectF qRect(const NS::Rect& r)
{
    return QRectF(r.x(), r.y(), r.width(), r.height());
}

// A view parameter that is present as a number (a flag counts as one); anything else is left alone.
std::optional<double> numberParameter(FWMDataModel& model, const QString& key)
{
    const QVariant value = model.parameterForKey(key);
    if (!NS::isNumber(value))
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

bool focusExists(const FWMProperAgeRange& focus)
{
    return focus.length > 0;
}

} // namespace

FWMTrafficView::FWMTrafficView()
    : NS::View()
{
    commonInit();
}

FWMTrafficView::FWMTrafficView(const NS::Rect& frame)
    : NS::View(frame)
{
    commonInit();
}

FWMTrafficView::~FWMTrafficView()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
}

void FWMTrafficView::commonInit()
{
    m_zoomSlider = NS::make<NS::Slider>(NS::makeRect(0, 8, 28, 12));
    m_zoomSlider->setCell(NS::make<FWMDarkSliderCell>());
    m_zoomSlider->setControlSize(NS::ControlSize::Mini);
    m_zoomSlider->setAutoresizingMask(NS::ViewMinXMargin);
    m_zoomSlider->setAction(QStringLiteral("_actionSliderValueDidChange:"));
    m_zoomSlider->setToolTip(QVLocalizedStringFromTable(QStringLiteral("Zoom"), QStringLiteral("ConnectionsWindow")));
    layoutZoomSlider();
    addSubview(m_zoomSlider);

    m_menuButton = NS::make<NS::Button>(NS::makeRect(6, 9, 17, 10));
    m_menuButton->setBordered(false);
    m_menuButton->setButtonType(NS::ButtonType::MomentaryChange);
    m_menuButton->setImagePosition(NS::CellImagePosition::ImageOnly);
    m_menuButton->setTitle(QVLocalizedStringFromTable(QStringLiteral("Graph Options"), QStringLiteral("ConnectionsWindow"))); // not drawn: names it
    m_menuButton->setImage(NS::Image::imageNamed(QStringLiteral("TrafficViewActionButton")));
    m_menuButton->setAlternateImage(NS::Image::imageNamed(QStringLiteral("TrafficViewActionButtonAlt")));
    m_menuButton->setAction(QStringLiteral("_showMenuForTrafficView:"));
    addSubview(m_menuButton);

    const double W = bounds().width();
    m_detailInfoView = NS::make<NS::View>(NS::makeRect((W - 70) / 2 - 32, 3, 124, 21));
    m_detailInfoView->setAutoresizingMask(NS::ViewMinXMargin | NS::ViewMaxXMargin);
    m_detailInfoView->setHidden(true);
    auto field = [](const NS::Rect& frame, const QString& backgroundImage, float margin) {
        auto f = NS::make<NS::TextField>(frame);
        auto cell = NS::make<FWMTrafficDetailsTextFieldCell>();
        cell->setBackgroundImage(NS::Image::imageNamed(backgroundImage));
        cell->setLeftTextMargin(margin);
        cell->setLineBreakMode(NS::LineBreakMode::TruncatingTail);
        f->setCell(cell);
        f->setBordered(false);
        f->setEditable(false);
        f->setDrawsBackground(false);
        f->setFont(NS::Font::systemFontOfSize(11));
        f->setAlignment(NS::TextAlignment::Center);
        return f;
    };
    m_detailInfo[0] = field(NS::makeRect(0, 0, 62, 21), QStringLiteral("trafficDetailLeftBack"), 6);
    m_detailInfo[1] = field(NS::makeRect(62, 0, 62, 21), QStringLiteral("trafficDetailRightBack"), -6);
    m_detailInfo[0]->setSelectable(true);
    m_detailInfo[1]->setSelectable(true);
    m_detailInfo[0]->setStringValue(QString::asprintf("%.2f MB/s", 5.37));
    m_detailInfo[1]->setStringValue(QString::asprintf("%.2f MB/s", 2.17));
    m_durationTextField = field(NS::makeRect(36, 0, 62, 21), QStringLiteral("trafficDurationBack"), 0);
    m_durationTextField->setHidden(true);
    m_detailInfoView->addSubview(m_detailInfo[0]);
    m_detailInfoView->addSubview(m_detailInfo[1]);
    m_detailInfoView->addSubview(m_durationTextField);
    addSubview(m_detailInfoView);

    buildViewMenu();

    // Over everything else, shown while the position cursor is.
    m_cursorToolTipView = NS::make<FWMTrafficViewToolTipView>(NS::makeRect(0, 0, 100, 100));
    m_cursorToolTipView->setHidden(true);
    addSubview(m_cursorToolTipView);

    NS::NotificationCenter::defaultCenter().addObserver(
        this, FWMModifierFlagsChangedNotification, nullptr, [this](const NS::Notification& n) {
            _modifierFlagsDidChange(n.userInfo().value(QStringLiteral("newValue")).toULongLong());
        });

    _updateDiagramBounds();
    _setDisplayedProperAgeRange({0, kMaxRangeEnd}, false, false);
    m_storedDisplayProperAgeRange = m_scaling.properAgeRange;
}

void FWMTrafficView::buildViewMenu()
{
    m_viewMenu = NS::make<NS::Menu>();
    m_autoZoomItem = m_viewMenu->addItemWithTitle(QVLocalizedStringForKey(QStringLiteral("Auto-zoom on focus")),
                                                  QStringLiteral("_actionSetAutoZoomOnFocus:"), QString());
    m_viewMenu->addItem(NS::MenuItem::separatorItem());
    const QString format = QVLocalizedStringForKey(QStringLiteral("%d minutes time range"));
    for (const int minutes : {1, 2, 5, 10, 30, 60}) {
        // A figure space before the one-digit numbers lines them up with the two-digit ones.
        const QString title = (minutes < 10 ? QStringLiteral("\u2007") : QString()) +
                              QString(format).replace(QLatin1String("%d"), QString::number(minutes));
        m_viewMenu->addItemWithTitle(title, QStringLiteral("_actionSetTimeRange:"), QString())->setTag(minutes);
    }
    m_viewMenu->addItem(NS::MenuItem::separatorItem());
    m_logarithmicItem = m_viewMenu->addItemWithTitle(QVLocalizedStringForKey(QStringLiteral("Logarithmic data rates")),
                                                     QStringLiteral("_actionSetDataLogarithmic:"), QString());
    m_autoZoomItem->setState(m_autoZoomOnFocus ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    m_logarithmicItem->setState(m_dataIsLogarithmic ? NS::ControlStateValueOn : NS::ControlStateValueOff);
}

// Targets are not retained, so they can only be set once the view is owned.
void FWMTrafficView::connectTargets()
{
    const NS::ObjectRef me = weak_from_this().lock();
    if (!me)
        return;
    m_zoomSlider->setTarget(me);
    m_menuButton->setTarget(me);
    for (const auto& item : m_viewMenu->itemArray())
        if (!item->isSeparatorItem())
            item->setTarget(me);
}

void FWMTrafficView::viewDidMoveToWindow()
{
    NS::View::viewDidMoveToWindow();
    connectTargets();
    updateTrackingAreas();
}

NS::ActionHandler FWMTrafficView::actionHandler(const QString& action)
{
    if (action == u"_actionSliderValueDidChange:")
        return [this](const NS::ObjectRef&) { _actionSliderValueDidChange(); };
    if (action == u"_showMenuForTrafficView:")
        return NS::bindAction(this, &FWMTrafficView::_showMenuForTrafficView);
    if (action == u"_actionSetAutoZoomOnFocus:")
        return NS::bindAction(this, &FWMTrafficView::_actionSetAutoZoomOnFocus);
    if (action == u"_actionSetDataLogarithmic:")
        return NS::bindAction(this, &FWMTrafficView::_actionSetDataLogarithmic);
    if (action == u"_actionSetTimeRange:")
        return [this](const NS::ObjectRef& sender) {
            if (auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender))
                _actionSetTimeRange(int(item->tag()));
        };
    if (action == u"selectAll:")
        return [this](const NS::ObjectRef&) { selectAll(); };
    if (action == u"deselectAll:")
        return [this](const NS::ObjectRef&) { deselectAll(); };
    return NS::View::actionHandler(action);
}

NS::Ref<NS::Menu> FWMTrafficView::menuForEvent(const NS::Ref<NS::Event>&)
{
    connectTargets();
    return m_viewMenu;
}

void FWMTrafficView::_showMenuForTrafficView(const NS::ObjectRef& sender)
{
    auto view = std::dynamic_pointer_cast<NS::View>(sender);
    NS::Window* w = window();
    if (!view || !w || !w->contentView())
        return;
    connectTargets();
    // Under the button: its top-left corner, in the content view.
    const NS::Rect b = view->bounds();
    const NS::Point inWindow = view->convertPointToView(NS::makePoint(b.x(), b.y() + b.height()), nullptr);
    const auto content = w->contentView();
    m_viewMenu->popUpMenuPositioningItem(nullptr, content->convertPointFromView(inWindow, nullptr), content.get());
}

void FWMTrafficView::_actionSetAutoZoomOnFocus(const NS::ObjectRef&)
{
    setAutoZoomOnFocus(m_autoZoomItem->state() != NS::ControlStateValueOn);
}

void FWMTrafficView::_actionSetDataLogarithmic(const NS::ObjectRef&)
{
    setDataIsLogarithmic(m_logarithmicItem->state() != NS::ControlStateValueOn);
    _performAutoscaleWithAnimation(false);
}

void FWMTrafficView::_modifierFlagsDidChange(uint64_t flags)
{
    _setDisplayAlternativeInfo(flags & NS::EventModifierFlagOption);
    _setMouseCanMoveFocus(flags & NS::EventModifierFlagCommand);
}

void FWMTrafficView::setFrame(const NS::Rect& frame)
{
    const NS::Size old = this->frame().size;
    NS::View::setFrame(frame);
    if (old != frame.size) {
        layoutZoomSlider();
        _updateDiagramBounds();
    }
}

void FWMTrafficView::layoutZoomSlider()
{
    if (!m_zoomSlider)
        return;
    const double W = bounds().width();
    const double f = (W - 122) / 2 - 7;
    const double w = std::max(28.0, f < 100 ? 0.8 * f : 80.0);
    m_zoomSlider->setFrame(NS::makeRect(std::floor(W - w) - 7, 8, std::ceil(w), 12));
}

void FWMTrafficView::_updateDiagramBounds()
{
    m_diagramBounds = diagramBoundsForViewBounds(bounds(), kControlStripHeight);
    _performAutoscaleWithAnimation(false);
}

FWMTrafficDiagram::Mapping FWMTrafficView::mapping() const
{
    return Mapping{m_diagramBounds, m_scaling, m_dataIsLogarithmic};
}

std::array<FWMTrafficPoints, 2> FWMTrafficView::points() const
{
    return {FWMTrafficPoints::fromBuffer(m_data[0]), FWMTrafficPoints::fromBuffer(m_data[1])};
}

// --- data ----------------------------------------------------------------------------------------------------

void FWMTrafficView::setDataModel(const NS::Ref<FWMDataModel>& model)
{
    if (model == m_dataModel)
        return;
    m_dataModel = model;
    if (m_dataModel) {
        if (auto linear = numberParameter(*m_dataModel, kDataIsLinearKey))
            setDataIsLogarithmic(*linear == 0);
        if (auto noAutozoom = numberParameter(*m_dataModel, kDisableAutozoomKey))
            setAutoZoomOnFocus(*noAutozoom == 0);
        // Parameters come from user defaults and snapshot files: a length the axis cannot show is
        // brought into 1 .. 3,601 seconds.
        if (auto length = numberParameter(*m_dataModel, kTimeRangeKey))
            _setDisplayedProperAgeRange({0, std::clamp(*length, 1.0, kMaxRangeEnd)}, false, false);
    }
    _performAutoscaleWithAnimation(false);
}

void FWMTrafficView::setDataIsLogarithmic(bool on)
{
    if (on == m_dataIsLogarithmic)
        return;
    m_dataIsLogarithmic = on;
    if (m_dataModel)
        m_dataModel->setParameter(!on, kDataIsLinearKey);
    if (m_logarithmicItem)
        m_logarithmicItem->setState(on ? NS::ControlStateValueOn : NS::ControlStateValueOff);
}

void FWMTrafficView::setAutoZoomOnFocus(bool on)
{
    if (on == m_autoZoomOnFocus)
        return;
    m_autoZoomOnFocus = on;
    if (m_dataModel)
        m_dataModel->setParameter(!on, kDisableAutozoomKey);
    if (m_autoZoomItem)
        m_autoZoomItem->setState(on ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    if (on)
        _performAutoZoomOnFocus();
    else
        setDisplayIsLockedToFocus(false);
}

void FWMTrafficView::_performAutoZoomOnFocus()
{
    if (!(m_focusRange.length > 0))
        return;
    // The focus centred, with a quarter of its length as margin on each side, at least 61 seconds.
    setDisplayIsLockedToFocus(true);
    double S = std::max(61.0, 1.5 * m_focusRange.length);
    const double location = std::max(0.0, m_focusRange.location + (m_focusRange.length - S) / 2);
    if (location + S > kMaxRangeEnd)
        S = kMaxRangeEnd - location;
    _setDisplayedProperAgeRange({location, S}, true, true);
}

void FWMTrafficView::_storeTimeRangeParameter(double length)
{
    if (m_dataModel)
        m_dataModel->setParameter(length, kTimeRangeKey);
}

void FWMTrafficView::setData(const DataBuffers& data)
{
    m_data = data;
    _performAutoscaleWithAnimation(true);

    const int32_t P = m_dataModel ? m_dataModel->properTime() : m_baseProperTime;
    const int32_t k = P - m_baseProperTime;
    if (m_baseProperTime != 0 && k > 0) {
        if (m_focusRange.location == 0 && m_focusRange.length > 0) {
            // A focus that reaches now grows with time, and so does the displayed range.
            FWMTrafficViewScaling T = _scalingTargetValue();
            T.properAgeRange.length += k;
            T.properAgeRange.location = std::max(0.0, T.properAgeRange.location);
            if (T.properAgeRange.location + T.properAgeRange.length > kMaxRangeEnd)
                T.properAgeRange.length = kMaxRangeEnd - T.properAgeRange.location;
            _setScaling(T, false, false);
            _setFocusRange({0, m_focusRange.length + k}, true);
        } else {
            if (m_displayIsLockedToFocus) {
                FWMTrafficViewScaling T = _scalingTargetValue();
                T.properAgeRange.location = std::max(0.0, T.properAgeRange.location + k);
                if (T.properAgeRange.location + T.properAgeRange.length > kMaxRangeEnd)
                    T.properAgeRange.length = kMaxRangeEnd - T.properAgeRange.location;
                _setScaling(T, false, false);
            }
            if (m_focusRange.length >= 0) {
                // Each edge that is not being dragged moves with its data.
                double L = m_focusRange.location;
                double N = m_focusRange.length;
                if (m_displayIsLockedToFocus) {
                    L += k;
                } else {
                    if (!m_focusStartFollowsMouse) {
                        L += k;
                        N -= k;
                    }
                    if (!m_focusEndFollowsMouse)
                        N += k;
                }
                L = std::max(0.0, L);
                if (L + N > kMaxRangeEnd)
                    N = kMaxRangeEnd - L;
                if (N < 0)
                    _setFocusRange({0, -1}, true);
                else
                    _setFocusRange({L, N}, false);
            }
        }
    }
    m_baseProperTime = P;
    _updateFocusStatistics();
    if (m_dataModel && m_dataModel->systemEventsHistory())
        m_eventsHistory = m_dataModel->systemEventsHistory()->allEvents();
    else
        m_eventsHistory.clear();
    setNeedsDisplay(true);
}

// --- scaling -------------------------------------------------------------------------------------------------

void FWMTrafficView::setScaling(const FWMTrafficViewScaling& scaling)
{
    if (scaling == m_scaling)
        return;
    m_scaling = scaling;
    if (m_mouseIsInDiagram)
        m_properAgeAtMouse = mapping().ageForMouseX(m_mouseX);
    setNeedsDisplay(true);
}

FWMTrafficViewScaling FWMTrafficView::_scalingTargetValue() const
{
    return m_scalingAnimation ? m_scalingAnimation->toScaling() : m_scaling;
}

void FWMTrafficView::_autoscale(FWMTrafficViewScaling& scaling) const
{
    autoscale(scaling, m_diagramBounds, points(), m_dataIsLogarithmic);
}

void FWMTrafficView::_performAutoscaleWithAnimation(bool animate)
{
    FWMTrafficViewScaling S = _scalingTargetValue();
    _autoscale(S);
    _setScaling(S, animate, animate);
}

void FWMTrafficView::_setDisplayedProperAgeRange(const FWMProperAgeRange& range, bool animateT, bool animateY)
{
    FWMTrafficViewScaling S = _scalingTargetValue();
    S.properAgeRange = {std::round(range.location), std::round(range.length)};
    _autoscale(S);
    _setScaling(S, animateT, animateY);
}

void FWMTrafficView::_setScaling(const FWMTrafficViewScaling& S, bool animateT, bool animateY)
{
    // The zoom slider follows the range length (value 0: 3,601 seconds, 1: 61 seconds).
    if (m_zoomSlider && S.properAgeRange.length > 1) {
        const double v = m_zoomSlider->doubleValue();
        if (std::abs(std::pow(60.0, 2 - v) + 1 - S.properAgeRange.length) > 0.5)
            m_zoomSlider->setDoubleValue(2 - std::log(S.properAgeRange.length - 1) / std::log(60.0));
    }
    const FWMTrafficViewScaling T = _scalingTargetValue();
    const bool rangeEqual = T.properAgeRange == S.properAgeRange;
    const bool verticalEqual = T.verticalEquals(S);
    if (rangeEqual && verticalEqual)
        return;
    if (m_scalingAnimation) {
        if ((verticalEqual || !animateY) && (rangeEqual || !animateT)) {
            // Carry the change into the running animation, which then ends at the new values.
            FWMTrafficViewScaling from = m_scalingAnimation->fromScaling();
            from.properAgeRange.location += S.properAgeRange.location - T.properAgeRange.location;
            from.properAgeRange.length += S.properAgeRange.length - T.properAgeRange.length;
            from.zeroLineOffset += S.zeroLineOffset - T.zeroLineOffset;
            from.pixelsPerByte *= T.pixelsPerByte != 0 ? S.pixelsPerByte / T.pixelsPerByte : 1;
            m_scalingAnimation->setFromScaling(from);
            m_scalingAnimation->setToScaling(S);
            return;
        }
        m_scalingAnimation->stopAnimation();
        m_scalingAnimation.reset();
    }
    FWMTrafficViewScaling F = m_scaling;
    if (!animateY) {
        F.pixelsPerByte = S.pixelsPerByte;
        F.zeroLineOffset = S.zeroLineOffset;
    }
    if (!animateT)
        F.properAgeRange = S.properAgeRange;
    if (F == S) {
        setScaling(S);
        return;
    }
    m_scalingAnimation = std::make_unique<FWMTrafficViewScaleAnimation>(
        F, S, [this](const FWMTrafficViewScaling& s) { setScaling(s); },
        [this](FWMTrafficViewScaleAnimation& a) { animationDidEnd(a); });
    m_scalingAnimation->startAnimation();
}

void FWMTrafficView::animationDidEnd(FWMTrafficViewScaleAnimation& animation)
{
    if (&animation != m_scalingAnimation.get())
        return;
    const FWMTrafficViewScaling end = animation.toScaling();
    m_scalingAnimation.reset();
    setScaling(end);
    setNeedsDisplay(true);
}

// --- focus ---------------------------------------------------------------------------------------------------

void FWMTrafficView::_setFocusRange(const FWMProperAgeRange& range, bool updateStableRange)
{
    if (!(range == m_focusRange)) {
        double L = std::max(0.0, range.location);
        double N = range.length;
        if (L + N > kMaxRangeEnd)
            N = kMaxRangeEnd - L;
        m_focusRange = {L, N};
        if (N < 0) {
            m_focusStartFollowsMouse = false;
            m_focusEndFollowsMouse = false;
            setDisplayIsLockedToFocus(false);
        } else if (N > 0 && !m_displayIsLockedToFocus) {
            // Widen the display so that the whole focus is visible.
            const FWMProperAgeRange R = _scalingTargetValue().properAgeRange;
            const double E = std::min(L + N, kMaxAge);
            if (E > R.location + R.length)
                _setDisplayedProperAgeRange({R.location, E - R.location}, false, true);
        }
        _updateCursorRects();
        _updateFocusStatistics();
        setNeedsDisplay(true);
    }
    if (updateStableRange)
        _updateStableFocusRange();
}

void FWMTrafficView::_updateStableFocusRange()
{
    NS::Range stable;
    stable.length = quint64(std::llround(std::max(m_focusRange.length, 0.0)));
    stable.location = stable.length ? quint64(std::llround(m_focusRange.location)) : 0;
    if (stable == m_stableFocusRange)
        return;
    willChangeValueForKey(QStringLiteral("stableFocusRange"));
    m_stableFocusRange = stable;
    didChangeValueForKey(QStringLiteral("stableFocusRange"));
}

QVariant FWMTrafficView::valueForKey(const QString& key) const
{
    if (key == QLatin1String("stableFocusRange"))
        return QVariant::fromValue(m_stableFocusRange);
    return NS::View::valueForKey(key);
}

void FWMTrafficView::setDisplayIsLockedToFocus(bool on)
{
    if (on == m_displayIsLockedToFocus)
        return;
    m_displayIsLockedToFocus = on;
    if (on)
        m_storedDisplayProperAgeRange = {0, _scalingTargetValue().properAgeRange.length};
    else
        _setDisplayedProperAgeRange(m_storedDisplayProperAgeRange, true, true);
}

// --- mouse, keys, zoom --------------------------------------------------------------------------------------

void FWMTrafficView::setIgnoreMouseEvents(bool on)
{
    if (on == m_ignoreMouseEvents)
        return;
    m_ignoreMouseEvents = on;
    m_mouseIsInDiagram = false;
    setNeedsDisplay(true);
}

void FWMTrafficView::updateTrackingAreas()
{
    _updateDiagramBounds();
    const auto owner = std::dynamic_pointer_cast<NS::Responder>(weak_from_this().lock());
    if (!owner)
        return;
    if (m_trackingArea)
        removeTrackingArea(m_trackingArea);
    m_trackingArea = NS::make<NS::TrackingArea>(
        m_diagramBounds, NS::TrackingMouseEnteredAndExited | NS::TrackingMouseMoved | NS::TrackingActiveAlways, owner);
    addTrackingArea(m_trackingArea);
}

void FWMTrafficView::mouseEntered(const NS::Ref<NS::Event>& event)
{
    if (!event || !m_trackingArea || event->trackingArea() != m_trackingArea) {
        NS::View::mouseEntered(event);
        return;
    }
    if (!m_ignoreMouseEvents)
        _setMouseLocation(event->locationInWindow());
}

void FWMTrafficView::mouseExited(const NS::Ref<NS::Event>& event)
{
    if (!event || !m_trackingArea || event->trackingArea() != m_trackingArea) {
        NS::View::mouseExited(event);
        return;
    }
    if (m_ignoreMouseEvents)
        return;
    _setMouseLocation(event->locationInWindow());
    if (m_mouseIsInDiagram) {
        m_mouseIsInDiagram = false;
        setNeedsDisplay(true);
    }
}

NS::Ref<NS::Cursor> FWMTrafficView::invisibleCursor()
{
    static const NS::Ref<NS::Cursor> cursor = NS::make<NS::Cursor>(
        NS::Image::imageWithSize(NS::makeSize(16, 16), false, [](const NS::Rect&) { return true; }), NS::makePoint(8, 8));
    return cursor;
}

void FWMTrafficView::resetCursorRects()
{
    const NS::Rect& D = m_diagramBounds;
    if (m_isZoomDraggingActive) {
        addCursorRect(D, NS::Cursor::resizeLeftRightCursor());
        return;
    }
    // The view draws its own cursor line: the pointer itself is not shown over the diagram.
    const NS::Rect& start = m_focusStartCursorRect;
    const NS::Rect& end = m_focusEndCursorRect;
    if (start.width() <= 0 && end.width() <= 0) {
        addCursorRect(D, invisibleCursor());
    } else {
        addCursorRect(NS::makeRect(D.x(), D.y(), std::max(0.0, end.x() - D.x()), D.height()), invisibleCursor());
        const double right = start.x() + start.width();
        addCursorRect(NS::makeRect(right, D.y(), std::max(0.0, D.x() + D.width() - right), D.height()), invisibleCursor());
    }
    if (start.width() > 0)
        addCursorRect(start, NS::Cursor::resizeLeftRightCursor());
    if (end.width() > 0)
        addCursorRect(end, NS::Cursor::resizeLeftRightCursor());
    if (m_focusBodyCursorRect.width() > 0) {
        const auto hand = m_mouseIsDown ? NS::Cursor::closedHandCursor() : NS::Cursor::openHandCursor();
        addCursorRect(m_focusBodyCursorRect, m_mouseCanMoveFocus ? hand : invisibleCursor());
    }
}

void FWMTrafficView::_setMouseLocation(const NS::Point& windowPoint)
{
    const NS::Point p = convertPointFromView(windowPoint, nullptr);
    const double oldX = m_mouseX, oldY = m_mouseY;
    const bool wasInside = m_mouseIsInDiagram;
    const double oldAge = m_properAgeAtMouse;
    const bool oldShowEvents = m_showEvents;
    m_mouseX = std::floor(p.x);
    m_mouseY = p.y;
    m_mouseIsInDiagram = mouseInRect(p, m_diagramBounds);
    m_properAgeAtMouse = mapping().ageForMouseX(m_mouseX);
    m_showEvents = m_mouseIsInDiagram &&
                   std::abs(std::ceil(m_mouseY) - (m_diagramBounds.y() + m_scaling.zeroLineOffset)) <= 10;
    if (m_mouseIsInDiagram) {
        if (wasInside && oldX == m_mouseX && oldY == m_mouseY) {
            if (m_showEvents != oldShowEvents)
                setNeedsDisplay(true);
            return;
        }
        if (oldX != m_mouseX)
            _handleFocusEditing(oldAge, m_properAgeAtMouse);
        setNeedsDisplay(true);
    } else if (wasInside) {
        _handleFocusEditing(oldAge, m_properAgeAtMouse);
        setNeedsDisplay(true);
    } else if (m_showEvents != oldShowEvents) {
        setNeedsDisplay(true);
    }
}

void FWMTrafficView::_handleFocusEditing(double a0, double a1)
{
    if (m_focusRange.length < 0)
        return;
    double L = m_focusRange.location, N = m_focusRange.length;
    if (m_focusStartFollowsMouse && m_focusEndFollowsMouse) {
        if (a0 >= 0)
            L += a1 - a0;
    } else if (m_focusStartFollowsMouse) {
        N -= a1 - L;
        L = a1;
    } else if (m_focusEndFollowsMouse) {
        N = a1 - L;
    } else {
        return;
    }
    if (N < 0) {
        // The edges crossed: the other edge is the one being dragged now.
        L += N;
        N = -N;
        m_focusStartFollowsMouse = !m_focusStartFollowsMouse;
        m_focusEndFollowsMouse = !m_focusEndFollowsMouse;
    }
    _setFocusRange({L, N}, false);
}

void FWMTrafficView::mouseMoved(const NS::Ref<NS::Event>& event)
{
    if (!m_ignoreMouseEvents)
        _setMouseLocation(event->locationInWindow());
}

void FWMTrafficView::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (m_ignoreMouseEvents)
        return;
    m_mouseIsDown = true;
    const NS::Point p = convertPointFromView(event->locationInWindow(), nullptr);
    if (mouseInRect(p, m_diagramBounds))
        _setMouseLocation(event->locationInWindow());
    auto hits = [this](const NS::Rect& zone) {
        return zone.width() > 0 && m_mouseX >= zone.x() && m_mouseX < zone.x() + zone.width();
    };
    if (hits(m_focusStartCursorRect)) {
        m_focusStartFollowsMouse = true;
    } else if (hits(m_focusEndCursorRect)) {
        m_focusEndFollowsMouse = true;
    } else if (m_mouseCanMoveFocus && hits(m_focusBodyCursorRect)) {
        m_focusStartFollowsMouse = m_focusEndFollowsMouse = true;
        if (window())
            window()->invalidateCursorRectsForView(this);
    } else if (m_focusRange.length >= 0) {
        _setFocusRange({m_properAgeAtMouse, 0}, false);
        m_focusEndFollowsMouse = true;
        m_focusStartFollowsMouse = false;
    }
}

void FWMTrafficView::mouseDragged(const NS::Ref<NS::Event>& event)
{
    if (m_ignoreMouseEvents)
        return;
    m_isZoomDraggingActive = true;
    if (m_focusRange.length < 0) {
        _setFocusRange({m_properAgeAtMouse, 0}, false);
        m_focusEndFollowsMouse = true;
        m_focusStartFollowsMouse = false;
    }
    _setMouseLocation(event->locationInWindow());
}

void FWMTrafficView::mouseUp(const NS::Ref<NS::Event>& event)
{
    if (m_ignoreMouseEvents)
        return;
    m_isZoomDraggingActive = false;
    _setMouseLocation(event->locationInWindow());
    m_mouseIsDown = false;
    m_focusStartFollowsMouse = m_focusEndFollowsMouse = false;
    if (m_focusRange.length == 0)
        _setFocusRange({0, -1}, false); // a click without a drag
    else
        _updateFocusStatistics();
    if (m_autoZoomOnFocus)
        _performAutoZoomOnFocus();
    _updateCursorRects();
    if (window())
        window()->invalidateCursorRectsForView(this);
    _updateStableFocusRange();
}

void FWMTrafficView::keyDown(const NS::Ref<NS::Event>& event)
{
    const QString chars = event->characters();
    if (!chars.isEmpty() && chars.at(0).unicode() == 27)
        _setFocusRange({m_properAgeAtMouse, -1}, true);
}

void FWMTrafficView::selectAll()
{
    _setFocusRange(_scalingTargetValue().properAgeRange, true);
}

void FWMTrafficView::deselectAll()
{
    _setFocusRange({0, -1}, true);
}

void FWMTrafficView::scrollWheel(const NS::Ref<NS::Event>& event)
{
    const FWMProperAgeRange T = _scalingTargetValue().properAgeRange;
    double location = std::max(0.0, T.location + event->scrollingDeltaX());
    if (location + T.length > kMaxAge)
        location = T.location;
    _setDisplayedProperAgeRange({location, T.length}, false, true);
}

double FWMTrafficView::_properAgeAtEvent(const NS::Ref<NS::Event>& event) const
{
    const NS::Point p = convertPointFromView(event->locationInWindow(), nullptr);
    return mapping().ageForMouseX(std::floor(p.x));
}

void FWMTrafficView::_storeTimeRangeAfterZoom()
{
    if (!(m_autoZoomOnFocus && m_focusRange.length >= 0))
        _storeTimeRangeParameter(_scalingTargetValue().properAgeRange.length);
}

void FWMTrafficView::magnifyWithEvent(const NS::Ref<NS::Event>& event)
{
    if (!event || m_ignoreMouseEvents || event->magnification() == 0)
        return;
    const FWMProperAgeRange T = _scalingTargetValue().properAgeRange;
    // The age under the pointer stays where it is.
    const double g = 1 - event->magnification();
    FWMProperAgeRange r{(1 - g) * _properAgeAtEvent(event) + T.location * g, T.length * g};
    if (r.location > kMaxAge || r.length < 61)
        r = T;
    r.location = std::max(0.0, r.location);
    r.length = std::min(r.length, kMaxRangeEnd - r.location);
    _setDisplayedProperAgeRange(r, false, true);
    _storeTimeRangeAfterZoom();
}

void FWMTrafficView::smartMagnifyWithEvent(const NS::Ref<NS::Event>& event)
{
    if (!event || m_ignoreMouseEvents)
        return;
    const FWMProperAgeRange T = _scalingTargetValue().properAgeRange;
    FWMProperAgeRange r{0, kMaxRangeEnd};
    if (T.length > 3590) {
        r = {std::floor(_properAgeAtEvent(event) / 300) * 300, 301};
        if (r.location > kMaxAge)
            r = T;
    }
    r.location = std::max(0.0, r.location);
    r.length = std::min(r.length, kMaxRangeEnd - r.location);
    _setDisplayedProperAgeRange(r, true, true);
    _storeTimeRangeAfterZoom();
}

void FWMTrafficView::_setDisplayAlternativeInfo(bool on)
{
    if (on == m_displayAlternativeInfo)
        return;
    m_displayAlternativeInfo = on;
    _updateFocusStatistics();
}

NS::Ref<NS::AttributedString> FWMTrafficView::_selectionStatisticsString(const QString& text, const NS::Ref<NS::Color>& fontColor,
                                                                         const NS::Ref<NS::Color>& glowColor, bool useCapsSmallCaps,
                                                                         bool convertSmallCapsToUppercase)
{
    auto glow = NS::make<NS::Shadow>();
    glow->setShadowColor(glowColor);
    glow->setShadowBlurRadius(3);
    glow->setShadowOffset(NS::makeSize(0, 0));
    auto paragraph = NS::make<NS::MutableParagraphStyle>();
    paragraph->setAlignment(NS::TextAlignment::Center);
    auto attributes = [&](double size) {
        return QVariantMap{{NS::ShadowAttributeName, NS::wrap(glow)},
                           {NS::ParagraphStyleAttributeName, NS::wrap(paragraph)},
                           {NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(size))},
                           {NS::ForegroundColorAttributeName, NS::wrap(fontColor)}};
    };
    if (!useCapsSmallCaps)
        return NS::make<NS::AttributedString>(text, attributes(11));
    // Large and small words alternate: a number large, its unit small.
    const QStringList parts = (convertSmallCapsToUppercase ? text.toUpper() : text).split(QLatin1Char(' '));
    auto result = NS::make<NS::MutableAttributedString>();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString part = i + 1 < parts.size() ? parts[i] + QLatin1Char(' ') : parts[i];
        result->appendAttributedString(NS::AttributedString(part, attributes(i % 2 == 0 ? 11 : 8)));
    }
    return result;
}

void FWMTrafficView::_updateFocusStatistics()
{
    if (!m_detailInfoView)
        return;
    if (m_mouseIsDown && !(m_focusStartFollowsMouse && m_focusEndFollowsMouse)) {
        // A focus being made or resized: its duration.
        m_detailInfo[0]->setStringValue({});
        m_detailInfo[1]->setStringValue({});
        const QString duration =
            FWFormatDuration({}, FWDurationTwoDigitParts | FWDurationZeroPartsAfterFirst | FWDurationBlankBetweenParts,
                             std::max(0.0, m_focusRange.length));
        m_durationTextField->setObjectValue(NS::wrap(_selectionStatisticsString(
            duration, NS::Color::colorWithCalibratedWhite(0.9, 1), NS::Color::colorWithCalibratedWhite(0.7, 1), false, false)));
        m_durationTextField->setHidden(false);
        m_detailInfoView->setHidden(false);
        m_detailInfo[0]->setHidden(true);
        m_detailInfo[1]->setHidden(true);
        return;
    }
    if (!(m_focusRange.length > 0)) {
        m_detailInfo[0]->setStringValue({});
        m_detailInfo[1]->setStringValue({});
        m_durationTextField->setHidden(true);
        m_detailInfoView->setHidden(true);
        return;
    }
    static const NS::Ref<NS::Color> colours[2] = {NS::Color::colorWithCalibratedRed(0, 149 / 255.0, 30 / 255.0, 1),
                                                  NS::Color::colorWithCalibratedRed(200 / 255.0, 20 / 255.0, 20 / 255.0, 1)};
    const auto pts = points();
    const double from = m_focusRange.location, to = m_focusRange.location + m_focusRange.length;
    for (int d = 0; d < 2; ++d) {
        double sum = 0;
        for (size_t i = pts[d].firstIndexAtOrAfter(from); i < pts[d].count && pts[d].points[i].age < to; ++i)
            sum += pts[d].points[i].value;
        const QString text = m_displayAlternativeInfo
                                 ? FWFormatValueWithUnit(false, QStringLiteral("B/s"), sum / m_focusRange.length)
                                 : FWFormatValueWithUnit(false, QStringLiteral("B"), sum);
        m_detailInfo[d]->setObjectValue(
            NS::wrap(_selectionStatisticsString(text, colours[d], colours[d], true, !m_displayAlternativeInfo)));
        m_detailInfo[d]->setHidden(false);
    }
    m_detailInfoView->setHidden(false);
    m_durationTextField->setHidden(true);
}

void FWMTrafficView::_setMouseCanMoveFocus(bool on)
{
    if (on == m_mouseCanMoveFocus)
        return;
    m_mouseCanMoveFocus = on;
    _updateCursorRects();
}

void FWMTrafficView::_updateCursorRects()
{
    m_focusStartCursorRect = m_focusEndCursorRect = m_focusBodyCursorRect = NS::Rect{};
    if (m_focusRange.length > 0) {
        const Mapping m = mapping();
        const NS::Rect& D = m_diagramBounds;
        const double xs = m.xForAge(m_focusRange.location);
        const double xe = m.xForAge(m_focusRange.location + m_focusRange.length);
        const double l = std::floor(xe);
        const double mm = m_focusStartFollowsMouse == m_focusEndFollowsMouse ? std::round(xs - xe) + l
                                                                             : std::floor(xs);
        const bool wide = mm - l >= 10;
        m_focusStartCursorRect = NS::makeRect(wide ? mm - 2 : mm, D.y(), wide ? 5 : 3, D.height());
        m_focusEndCursorRect = NS::makeRect(l - 2, D.y(), wide ? 5 : 3, D.height());
        m_focusBodyCursorRect = NS::makeRect(wide ? l + 3 : l + 1, D.y(), wide ? mm - l - 5 : mm - l - 1, D.height());
    }
    if (window() && !(m_isZoomDraggingActive && m_oldIsZoomDraggingActive))
        window()->invalidateCursorRectsForView(this);
    m_oldIsZoomDraggingActive = m_isZoomDraggingActive;
}

void FWMTrafficView::_actionSliderValueDidChange()
{
    if (!m_zoomSlider)
        return;
    const FWMProperAgeRange T = _scalingTargetValue().properAgeRange;
    double S = std::pow(60.0, 2 - m_zoomSlider->doubleValue()) + 1;
    double location = T.location;
    const bool focusExists = m_focusRange.length >= 0;
    if (focusExists && m_autoZoomOnFocus) {
        location = m_focusRange.location + (m_focusRange.length - S) / 2;
    } else if (focusExists) {
        const double end = m_focusRange.location + m_focusRange.length;
        if (end > S) {
            S = end;
            m_zoomSlider->setDoubleValue(2 - std::log(S - 1) / std::log(60.0));
        }
    }
    // Never before now or past the hour.
    location = std::clamp(location, 0.0, std::max(0.0, kMaxRangeEnd - S));
    _setDisplayedProperAgeRange({location, S}, false, true);
    if (!(m_autoZoomOnFocus && focusExists))
        _storeTimeRangeParameter(_scalingTargetValue().properAgeRange.length);
}

void FWMTrafficView::_actionSetTimeRange(int minutes)
{
    setDisplayIsLockedToFocus(false);
    const double length = minutes * 60.0 + 1;
    _setDisplayedProperAgeRange({0, length}, true, true);
    // A focus the new range cuts goes.
    if (m_focusRange.length >= 0 && m_focusRange.location + m_focusRange.length >= length)
        _setFocusRange({m_properAgeAtMouse, -1}, true);
    _storeTimeRangeParameter(_scalingTargetValue().properAgeRange.length);
}

// --- drawing -------------------------------------------------------------------------------------------------

void FWMTrafficView::drawRect(const NS::Rect&)
{
    QPainter* painter = NS::GraphicsContext::currentPainter();
    if (!painter)
        return;
    m_cursorClippingPath = QPainterPath();
    m_noDataText.clear();
    painter->save();
    _drawFrameAndClip();
    _drawControlBackground();
    _drawDiagramBackground();
    const NS::Rect& D = m_diagramBounds;
    const bool hasCurves = m_scaling.pixelsPerByte != 0 || m_scalingAnimation || m_isZoomDraggingActive;
    if (D.width() >= 1 && D.height() >= 1) {
        const QTransform T = painter->combinedTransform();
        const QRect device = T.mapRect(qRect(D)).toAlignedRect();
        if (T.type() > QTransform::TxScale || T.m11() <= 0 || device.isEmpty()) {
            // Not drawn to pixels in rows and columns (never the case on screen): without the fading.
            _drawDiagramTimeTicks();
            if (hasCurves)
                _drawDiagramData();
        } else {
            // Ticks and curves go into a layer of the diagram's pixels whose columns then fade out over
            // 4 points at both sides, so that they fade into the frame.
            QImage& layer = m_buffers.layer;
            if (layer.size() != device.size())
                layer = QImage(device.size(), QImage::Format_ARGB32_Premultiplied);
            layer.fill(Qt::transparent);
            {
                QPainter lp(&layer);
                lp.setRenderHint(QPainter::Antialiasing);
                lp.setTransform(T * QTransform::fromTranslate(-device.x(), -device.y()));
                NS::GraphicsContext layerContext(&lp, false);
                NS::GraphicsContext::Scope scope(&layerContext);
                _drawDiagramTimeTicks(true);
                if (hasCurves)
                    _drawDiagramData();
            }
            FWMTrafficDiagram::fadeOutEdges(layer, 4 * T.m11());
            painter->save();
            painter->resetTransform();
            painter->drawImage(device.topLeft(), layer);
            painter->restore();
        }
        if (!hasCurves)
            _drawNoDataContent();
    }
    _drawGrainedOverlay();
    _drawDiagramFrame();
    const bool eventBox = _drawSystemEvents();
    if (!m_ignoreMouseEvents && !m_scalingAnimation) {
        _drawPositionCursor(eventBox);
        painter->save();
        QPainterPath allowed;
        allowed.addRect(qRect(bounds()));
        allowed.addPath(m_cursorClippingPath);
        allowed.setFillRule(Qt::OddEvenFill);
        painter->setClipPath(allowed, Qt::IntersectClip);
        _drawCursor();
        painter->restore();
    } else {
        m_cursorLabel.reset();
    }
    if (!m_cursorLabel)
        hideCursorToolTip();
    painter->restore();
}

namespace {

// The box shared by the no-data text, the event text and the value boxes, around the text rectangle T.
NS::Rect drawLabelBox(QPainter* painter, const QString& text, const QVariantMap& attributes, const QColor& fill,
                      const QColor& stroke, const NS::Rect& T)
{
    const QRectF box(T.x() - 8.5, T.y() - 2.5, T.width() + 17, T.height() + 4);
    QPainterPath path;
    path.addRoundedRect(box, 5, 5);
    painter->save();
    painter->setPen(QPen(stroke, 1));
    painter->setBrush(fill);
    painter->drawPath(path);
    painter->restore();
    NS::drawStringWithRect(text, T, NS::StringDrawingUsesLineFragmentOrigin, attributes);
    return NS::makeRect(box.x(), box.y(), box.width(), box.height());
}

void appendRoundedRect(QPainterPath& path, const NS::Rect& r, double radius)
{
    path.addRoundedRect(QRectF(r.x(), r.y(), r.width(), r.height()), radius, radius);
}

QVariantMap textAttributes(double size, bool bold, bool centred)
{
    QVariantMap attributes{
        {NS::FontAttributeName, NS::wrap(bold ? NS::Font::boldSystemFontOfSize(size) : NS::Font::systemFontOfSize(size))},
        {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::colorWithDeviceWhite(1, 1))}};
    if (centred) {
        auto style = NS::make<NS::MutableParagraphStyle>();
        style->setAlignment(NS::TextAlignment::Center);
        attributes.insert(NS::ParagraphStyleAttributeName, NS::wrap(style));
    }
    return attributes;
}

const QVariantMap& smallTextAttributes()
{
    static const QVariantMap a = textAttributes(9, false, false);
    return a;
}

QString intervalText(bool snapshot, double seconds)
{
    const QString key = snapshot ? QStringLiteral("_humanReadableTimeIntervalBeforeSnapshot %@")
                                 : QStringLiteral("_humanReadableTimeInterval %@");
    const QString duration = FWFormatDuration(
        {}, FWDurationTwoDigitParts | FWDurationZeroPartsAfterFirst | FWDurationBlankBetweenParts, seconds);
    return QVLocalizedStringForKey(key).replace(QLatin1String("%@"), duration);
}

} // namespace

void FWMTrafficView::_drawFrameAndClip()
{
    QPainter* painter = NS::GraphicsContext::currentPainter();
    const NS::Rect B = bounds();
    QPainterPath outline;
    outline.moveTo(B.x() + 0.5, B.y() + 6.5);
    outline.arcTo(QRectF(B.x() + 0.5, B.y() + 0.5, 12, 12), 180, 90);
    outline.lineTo(B.x() + B.width() - 6.5, B.y() + 0.5);
    outline.arcTo(QRectF(B.x() + B.width() - 12.5, B.y() + 0.5, 12, 12), 270, 90);
    painter->save();
    painter->setPen(QPen(QColor::fromRgbF(0.24f, 0.24f, 0.24f, 1), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(outline);
    painter->restore();
    QPainterPath inside;
    inside.addRoundedRect(QRectF(B.x(), B.y() + 1, B.width(), B.height() - 1), 6, 6);
    painter->fillPath(inside, Qt::black);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(B.x() + 1, B.y() + 2, B.width() - 2, B.height() - 3.2), 5, 5);
    painter->setClipPath(clip, Qt::IntersectClip);
}

void FWMTrafficView::_drawControlBackground()
{
    QPainter* painter = NS::GraphicsContext::currentPainter();
    const NS::Rect B = bounds();
    const double h = kControlStripHeight;
    // The strip's look: a dark band under the controls.
    painter->fillRect(QRectF(B.x() + 1, B.y() + 1, B.width() - 2, h), QColor::fromRgbF(0.11f, 0.11f, 0.11f, 1));
    painter->fillRect(QRectF(B.x() + 1, B.y() + 1 + h - 0.5, B.width() - 2, 1), QColor::fromRgbF(1, 1, 1, 0.19f));
}

void FWMTrafficView::_drawNoDataContent()
{
    if (!m_lastActivityDate)
        return;
    QPainter* painter = NS::GraphicsContext::currentPainter();
    const bool snapshot = m_dataModel && m_dataModel->snapshotDate();
    const double interval = snapshot ? m_dataModel->snapshotDate()->timeIntervalSinceDate(*m_lastActivityDate)
                                     : NS::Date::now().timeIntervalSinceDate(*m_lastActivityDate);
    const QString time = intervalText(snapshot, std::max(0.0, interval));
    static const QVariantMap attributes = textAttributes(12, true, false);
    QString text = QVLocalizedStringForKey(QStringLiteral("Last Activity")) + QLatin1Char(' ') + time;
    NS::Size size = NS::stringSizeWithAttributes(text, attributes);
    if (size.width > m_diagramBounds.width() - 32) {
        text = time;
        size = NS::stringSizeWithAttributes(text, attributes);
    }
    const NS::Rect T = FWMTrafficOverlay::noDataTextRect(m_diagramBounds, size);
    m_noDataText = text;
    const NS::Rect box = drawLabelBox(painter, text, attributes, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.5f),
                                      QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.8f), T);
    appendRoundedRect(m_cursorClippingPath, NS::makeRect(box.x(), box.y() - 1, box.width(), box.height() + 2), 5);
}

bool FWMTrafficView::_drawSystemEvents()
{
    QPainter* painter = NS::GraphicsContext::currentPainter();
    const Mapping m = mapping();
    const NS::Rect& D = m_diagramBounds;
    std::vector<const FWMSystemEvent*> events;
    for (const auto& e : m_eventsHistory)
        events.push_back(e.get());
    const auto marks = FWMTrafficOverlay::eventMarks(m, events, m_baseProperTime, m_showEvents,
                                                     m_mouseIsInDiagram ? std::optional<double>(m_mouseX)
                                                                        : std::nullopt);
    const double Y0 = D.y() + m_scaling.zeroLineOffset;
    for (const auto& mark : marks.marks) {
        if (mark.isSleep) {
            painter->fillRect(QRectF(mark.x - 1, D.y(), 2, D.height()), QColor::fromRgbF(1, 1, 1, 0.4f));
        } else {
            QPainterPath diamond;
            diamond.moveTo(mark.x + 3.5, Y0);
            diamond.lineTo(mark.x, Y0 + 3.5);
            diamond.lineTo(mark.x - 3.5, Y0);
            diamond.lineTo(mark.x, Y0 - 3.5);
            diamond.closeSubpath();
            painter->fillPath(diamond, QColor::fromRgbF(0.8f, 0.8f, 0.2f, 1));
        }
    }
    if (!marks.boxFor)
        return false;
    const auto& mark = marks.marks[*marks.boxFor];
    const QString text = m_eventsHistory[mark.index]->description();
    const NS::Size size = NS::stringSizeWithAttributes(text, smallTextAttributes());
    const double x = std::round(D.x() + (D.width() - size.width) / 2);
    const double y = D.height() - m_scaling.zeroLineOffset > size.height + 26 ? D.y() + D.height() - size.height - 8
                                                                              : D.y() + 28;
    painter->save();
    const NS::Rect box = drawLabelBox(painter, text, smallTextAttributes(), QColor::fromRgbF(0.5f, 0.5f, 0.3f, 0.5f),
                                      QColor::fromRgbF(0.5f, 0.5f, 0.3f, 0.8f), NS::makeRect(x, y, size.width, size.height));
    appendRoundedRect(m_cursorClippingPath, NS::makeRect(box.x(), box.y() - 1, box.width(), box.height() + 2), 5);
    // A connector from the marker, first at 45 degrees, then straight to the box's centre.
    const QPointF E(mark.x, Y0);
    const QPointF Q(std::floor(box.x() + box.width() / 2) + 0.5, std::floor(box.y() + box.height() / 2) + 0.5);
    const double d = std::min(std::abs(Q.x() - E.x()), std::abs(Q.y() - E.y()));
    const QPointF bend(std::floor(E.x() + (Q.x() > E.x() ? d : -d)) + 0.5, std::floor(E.y() + (Q.y() > E.y() ? d : -d)) + 0.5);
    QPen pen(QColor::fromRgbF(0.8f, 0.8f, 0.2f, 0.4f), 1);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    painter->drawPolyline(QPolygonF{E, bend, Q});
    painter->restore();
    return true;
}

void FWMTrafficView::_drawPositionCursor(bool timeLabelOnly)
{
    m_cursorLabel.reset();
    const FWMProperAgeRange& R = m_scaling.properAgeRange;
    if (!m_mouseIsInDiagram || !(R.location <= m_properAgeAtMouse && m_properAgeAtMouse < R.location + R.length))
        return;
    QPainter* painter = NS::GraphicsContext::currentPainter();
    const Mapping m = mapping();
    const NS::Rect& D = m_diagramBounds;
    std::vector<const FWMSystemEvent*> events;
    for (const auto& e : m_eventsHistory)
        events.push_back(e.get());
    const double elapsed = FWMTrafficOverlay::elapsedTimeAtProperAge(m_properAgeAtMouse, events, m_baseProperTime);
    const bool snapshot = m_dataModel && !m_dataModel->isLiveModel();
    const QString text = intervalText(snapshot, elapsed);
    static const QVariantMap attributes = textAttributes(9, false, true);
    NS::Size size = NS::stringSizeWithAttributes(text, attributes);
    size = NS::makeSize(std::ceil(size.width), std::ceil(size.height));
    // Wide enough for the longest label of the range, so that it does not jitter as the mouse moves.
    static const double shortWidth = std::ceil(NS::stringSizeWithAttributes(intervalText(false, 55), attributes).width) + 2;
    static const double longWidth = std::ceil(NS::stringSizeWithAttributes(intervalText(false, 3355), attributes).width) + 2;
    size.width = std::max(size.width, R.location + R.length <= 69 ? shortWidth : longWidth);
    const double cx = std::floor(m.xForAge(m_properAgeAtMouse)) + 0.5;
    const NS::Rect label = FWMTrafficOverlay::cursorLabelFrame(D, cx, size);
    showCursorToolTip(text, label);
    const NS::Rect tip = m_cursorToolTipView->frame();
    m_cursorLabel = tip;
    appendRoundedRect(m_cursorClippingPath, tip, 9);
    if (timeLabelOnly || m_mouseIsDown)
        return;

    m_valueBoxIsLeft = FWMTrafficOverlay::valueBoxesOnLeft(m_valueBoxIsLeft, m_mouseX, D, m_scaling.zeroLineOffset);
    const auto pts = points();
    static const QColor fills[2] = {QColor::fromRgbF(0.3f, 0.5f, 0.3f, 0.5f), QColor::fromRgbF(0.5f, 0.3f, 0.3f, 0.5f)};
    static const QColor strokes[2] = {QColor::fromRgbF(0.3f, 0.5f, 0.3f, 0.8f), QColor::fromRgbF(0.5f, 0.3f, 0.3f, 0.8f)};
    for (int d = 0; d < 2; ++d) {
        const double value = FWMTrafficOverlay::valueNearCursor(m, pts[d], m_mouseX, m_properAgeAtMouse);
        if (value == 0)
            continue;
        const double M = d == 0 ? m_scaling.zeroLineOffset : D.height() + m_scaling.zeroLineOffset;
        const NS::Rect T = NS::makeRect(m_valueBoxIsLeft ? D.x() + 12 : D.x() + D.width() - 47 - 12,
                                        std::round(D.y() + M / 2) - 6, 47, 12);
        const QString valueText = FWFormatValueWithUnit(false, QStringLiteral("B/s"), value);
        const NS::Rect box = drawLabelBox(painter, valueText, smallTextAttributes(), fills[d], strokes[d], T);
        appendRoundedRect(m_cursorClippingPath, box, 5);
        const QPointF Q(std::floor(T.x() + 23.5) + 0.5, std::floor(T.y() + 6) + 0.5);
        const double yv = std::floor(m.yForValue(value, d)) + 0.5;
        const double run = std::abs(yv - Q.y());
        QPolygonF connector;
        if (m_valueBoxIsLeft)
            connector << QPointF(D.x() + D.width(), yv) << QPointF(Q.x() + run, yv) << Q;
        else
            connector << QPointF(D.x(), yv) << QPointF(Q.x() - run, yv) << Q;
        painter->save();
        QPainterPath outsideBox;
        outsideBox.addRect(qRect(bounds()));
        outsideBox.addRoundedRect(QRectF(box.x(), box.y(), box.width(), box.height()), 5, 5);
        outsideBox.setFillRule(Qt::OddEvenFill);
        painter->setClipPath(outsideBox, Qt::IntersectClip);
        QPen pen(QColor::fromRgbF(1, 1, 1, 0.4f), 1);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        painter->drawPolyline(connector);
        painter->restore();
    }
}

void FWMTrafficView::showCursorToolTip(const QString& text, const NS::Rect& labelFrame)
{
    static const QVariantMap attributes = textAttributes(9, false, true);
    const NS::AttributedString label(text, attributes);
    // Only what changed is set: the tip is laid out while the graph draws, and each change redraws it.
    if (!m_cursorToolTipView->toolTipText()->isEqualToAttributedString(label)) {
        m_cursorToolTipView->setToolTipText(label);
        m_cursorToolTipView->setNeedsDisplay(true);
    }
    const NS::Rect grown = NS::makeRect(labelFrame.x() - 4, labelFrame.y() - 2, labelFrame.width() + 8, labelFrame.height() + 4);
    if (m_cursorToolTipView->frame() != grown)
        m_cursorToolTipView->setFrame(labelFrame);
    if (m_cursorToolTipView->isHidden())
        m_cursorToolTipView->setHidden(false);
}

void FWMTrafficView::hideCursorToolTip()
{
    if (m_cursorToolTipView && !m_cursorToolTipView->isHidden())
        m_cursorToolTipView->setHidden(true);
}

void FWMTrafficView::_drawCursor()
{
    const FWMProperAgeRange& R = m_scaling.properAgeRange;
    if (!m_mouseIsInDiagram || m_isZoomDraggingActive ||
        !(R.location <= m_properAgeAtMouse && m_properAgeAtMouse < R.location + R.length))
        return;
    QPainter* painter = NS::GraphicsContext::currentPainter();
    const NS::Rect& D = m_diagramBounds;
    const double cx = std::floor(mapping().xForAge(m_properAgeAtMouse)) + 0.5;
    const QColor colour = QColor::fromRgbF(1, 1, 1, 0.8f);
    painter->fillRect(QRectF(cx - 0.5, D.y(), 1, D.height()), colour);
    const double y = std::floor(m_mouseY) - 0.5;
    if (m_cursorLabel && y >= m_cursorLabel->y() + m_cursorLabel->height()) {
        painter->fillRect(QRectF(cx - 7.5, y - 0.5, 7, 1), colour);
        painter->fillRect(QRectF(cx + 0.5, y - 0.5, 7, 1), colour);
    }
}

void FWMTrafficView::_drawDiagramBackground()
{
    QPainter* painter = NS::GraphicsContext::currentPainter();
    if (!painter)
        return;
    const Mapping m = mapping();
    for (int d = 0; d < 2; ++d) {
        const Band band = backgroundBand(m, d, m_focusRange);
        if (!band.inside) {
            painter->fillRect(qRect(band.all), palette().background[d]);
        } else {
            painter->fillRect(qRect(band.all), palette().backgroundOutsideFocus[d]);
            painter->fillRect(qRect(*band.inside), palette().backgroundInsideFocus[d]);
        }
    }
}

void FWMTrafficView::_drawDiagramTimeTicks(bool transparentTarget)
{
    QPainter* painter = NS::GraphicsContext::currentPainter();
    if (!painter)
        return;
    const NS::Rect& D = m_diagramBounds;
    const QVariantMap& attributes = palette().tickLabelAttributes;
    const TimeTicks ticks = timeTicks(mapping(), [&](const QString& text) {
        return NS::stringSizeWithAttributes(text, attributes);
    });
    // A line one point wide with butt caps is the rectangle around it. The ticks are the first thing in
    // the diagram's fresh, clear layer, so they are copied in rather than blended: the same pixels, and
    // the raster engine's blending of translucent rectangles costs more than all the curves.
    painter->save();
    if (!transparentTarget)
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    else
        painter->setCompositionMode(QPainter::CompositionMode_Source);
    for (const Tick& tick : ticks.ticks)
        painter->fillRect(QRectF(tick.lineX - 0.5, D.y(), 1, D.height()), palette().tickLine);
    painter->restore();
    for (const TickLabel& label : ticks.labels)
        NS::drawStringWithRect(label.text, NS::Rect{label.origin, label.size}, NS::StringDrawingUsesLineFragmentOrigin,
                               attributes);
}

void FWMTrafficView::_drawDiagramData()
{
    QPainter* painter = NS::GraphicsContext::currentPainter();
    if (!painter)
        return;
    const Mapping m = mapping();
    const NS::Rect& D = m_diagramBounds;
    const auto pts = points();
    const double Y0 = D.y() + m_scaling.zeroLineOffset;
    const QTransform T = painter->combinedTransform();
    const bool axisAligned = T.type() <= QTransform::TxScale && T.m11() > 0;
    for (int d = 0; d < 2; ++d) {
        const std::vector<NS::Point> outline = curveOutline(m, d, pts[d]);
        if (outline.empty())
            continue;
        const double outer = d == 0 ? D.y() : D.y() + D.height();
        auto gradient = [&](const std::pair<QColor, QColor>& stops) {
            QLinearGradient g(0, Y0, 0, outer);
            g.setColorAt(0, stops.first);
            g.setColorAt(1, stops.second);
            return g;
        };
        // The gradient over the direction's half, then (with a focus) the focus part in the brighter one.
        auto paintGradients = [&](QPainter& p) {
            const QRectF half(D.x(), std::min(Y0, outer), D.width(), std::abs(outer - Y0));
            if (!focusExists(m_focusRange)) {
                p.fillRect(half, gradient(palette().curve[d]));
            } else {
                p.fillRect(half, gradient(palette().curveOutsideFocus[d]));
                auto [left, right] = focusExtent(m, m_focusRange);
                p.fillRect(QRectF(left, half.y(), right - left, half.height()) & half, gradient(palette().curve[d]));
            }
        };
        if (!axisAligned) {
            QPainterPath path;
            path.moveTo(outline.front().x, outline.front().y);
            for (size_t i = 1; i < outline.size(); ++i)
                path.lineTo(outline[i].x, outline[i].y);
            path.closeSubpath();
            painter->save();
            painter->setClipPath(path, Qt::IntersectClip);
            paintGradients(*painter);
            painter->restore();
            continue;
        }
        // An hour of steps has thousands of edges: rather than rasterising the outline as a path, the
        // gradients are painted once and kept where the outline's coverage says.
        const QRect device = T.mapRect(QRectF(D.x(), std::min(Y0, outer), D.width(), std::abs(outer - Y0)))
                                 .toAlignedRect();
        if (device.isEmpty())
            continue;
        const GridMapping grid{T.m11(), T.dx() - device.x(), T.m22(), T.dy() - device.y()};
        QImage& coverage = m_buffers.coverage[d];
        skylineCoverage(outline, Y0, grid, device.width(), device.height(), coverage, m_buffers.scratch);
        QImage& fill = m_buffers.fill[d];
        if (fill.size() != device.size())
            fill = QImage(device.size(), QImage::Format_ARGB32_Premultiplied);
        fill.fill(Qt::transparent);
        {
            QPainter fp(&fill);
            fp.setTransform(T * QTransform::fromTranslate(-device.x(), -device.y()));
            paintGradients(fp);
            fp.resetTransform();
            fp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            fp.drawImage(0, 0, coverage);
        }
        painter->save();
        painter->resetTransform();
        painter->drawImage(device.topLeft(), fill);
        painter->restore();
    }
}

void FWMTrafficView::_drawGrainedOverlay()
{
    const NS::Rect& D = m_diagramBounds;
    if (D.width() < 1 || D.height() < 1)
        return;
    const NS::Ref<NS::Image> top = NS::Image::imageNamed(QStringLiteral("grainedOverlayTop"));
    const NS::Ref<NS::Image> bottom = NS::Image::imageNamed(QStringLiteral("grainedOverlayBottom"));
    QPainter* painter = NS::GraphicsContext::currentPainter();
    painter->save();
    painter->setClipRect(qRect(D), Qt::IntersectClip);
    for (const auto& [image, atTop] : {std::pair{top, true}, std::pair{bottom, false}}) {
        if (!image || image->size().width < 1)
            continue;
        const NS::Size size = image->size();
        const double y = atTop ? D.y() + D.height() - size.height : D.y();
        for (double x = D.x(); x < D.x() + D.width(); x += size.width)
            image->drawInRect(NS::makeRect(x, y, size.width, size.height), NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0);
    }
    painter->restore();
}

void FWMTrafficView::_drawDiagramFrame()
{
    QPainter* painter = NS::GraphicsContext::currentPainter();
    if (!painter)
        return;
    const auto line = zeroLine(mapping());
    if (!line)
        return;
    const double y = m_diagramBounds.y() + m_scaling.zeroLineOffset;
    painter->fillRect(QRectF(line->first, y - 0.5, line->second - line->first, 1), palette().zeroLine);
}
