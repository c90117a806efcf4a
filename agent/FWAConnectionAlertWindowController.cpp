#include "FWAConnectionAlertWindowController.h"

#include "FWAConnectionAlertButton.h"
#include "FWAConnectionAlertViews.h"
#include "FWALaunchers.h"
#include "FWARolloverTokenCell.h"
#include "FWConnectionAttemptPresentation.h"

#include "FWGeneratedHelpText.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"
#include "QVLocalizedString.h"
#include "QVClickThroughMatrix.h"
#include "QVPopover.h"
#include "QVRolloverTextStorage.h"
#include "QVRolloverTokenContainerView.h"
#include "QVRolloverTokenExtensions.h"
#include "QVTokenButtonCell.h"

#include "appkit/AnimationContext.h"
#include "appkit/Application.h"
#include "appkit/TextContainer.h"
#include "appkit/ButtonCell.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/Matrix.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Popover.h"
#include "appkit/Screen.h"
#include "appkit/SegmentedControl.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextStorage.h"
#include "appkit/TrackingArea.h"
#include "appkit/Workspace.h"
#include "foundation/Format.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"

#include <QFileInfo>
#include <QImage>
#include <QFont>
#include <QFontMetricsF>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

NS_DEFINE_CLASS(FWAConnectionAlertWindowController, 0)

namespace P = FWConnectionAttemptPresentation;

namespace {

constexpr quint64 Shift = NS::EventModifierFlagShift, Control = NS::EventModifierFlagControl,
                  Option = NS::EventModifierFlagOption, Command = NS::EventModifierFlagCommand;
constexpr quint64 Function = 0x800000;
const QString Escape = QStringLiteral("\x1b");
const QString Return = QStringLiteral("\r");
const QString Enter = QStringLiteral("\x03");
constexpr char16_t UpArrow = 0xF700, DownArrow = 0xF701, LeftArrow = 0xF702, RightArrow = 0xF703;
const QString HostNamesToken = QStringLiteral("_hostNames");
const QString DomainNamesToken = QStringLiteral("_domainNames");
const QString DetailedHeaderTextKey = QStringLiteral("detailedConnectionAlertHeaderText");

// Layout of the content (y up): buttons, lifetime segments, scope matrix, header band.
constexpr double Margin = 16;
constexpr double ButtonHeight = 28, ButtonWidth = 100, ButtonGap = 8;
constexpr double SegmentsY = Margin + ButtonHeight + 12, SegmentsHeight = 24;
constexpr double MatrixY = SegmentsY + SegmentsHeight + 12, MatrixRowHeight = 22, MatrixX = 80;
constexpr double HeaderGap = 12, HeaderPadding = 14, IconSize = 64, BadgeSize = 20;
constexpr double TextX = MatrixX, HeaderTextExtraHeight = 8;

QFont headerNameFont()
{
    QFont font = NS::Font::boldSystemFontOfSize(20)->qfont();
    return font;
}

QFont headerBodyFont()
{
    return NS::Font::systemFontOfSize(13)->qfont();
}

QString hostNameOrAddress(FWConnectionAttempt& attempt)
{
    const QString name = P::hostName(attempt);
    if (!name.isEmpty())
        return name;
    return attempt.IPAddress() ? attempt.IPAddress()->displayString() : QString();
}

// Paths compared by whole components: "/opt/Game.app" contains "/opt/Game.app/x", not "/opt/Game.app2/x".
bool pathIsInside(const QString& path, const QString& bundle)
{
    if (bundle.isEmpty() || path.isEmpty())
        return false;
    QString prefix = bundle;
    while (prefix.size() > 1 && prefix.endsWith(u'/'))
        prefix.chop(1);
    return path == prefix || path.startsWith(prefix + u'/') || prefix == u"/";
}

} // namespace

NS::Ref<NS::Image> FWAGreyedProcessIcon(const NS::Ref<NS::Image>& icon)
{
    if (!icon)
        return nullptr;
    auto greyed = NS::make<NS::Image>(icon->size());
    for (const auto& rep : icon->representations()) {
        QImage pixels = rep->qimage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < pixels.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(pixels.scanLine(y));
            for (int x = 0; x < pixels.width(); ++x) {
                const QRgb c = line[x];
                const double luma = (0.2125 * qRed(c) + 0.7154 * qGreen(c) + 0.0721 * qBlue(c)) / 255.0;
                const double v = std::clamp(((luma + 0.25) - 0.5) * 0.8 + 0.5, 0.0, 1.0);
                const int grey = int(std::lround(v * 255));
                line[x] = qRgba(grey, grey, grey, qAlpha(c));
            }
        }
        greyed->addRepresentation(NS::make<NS::BitmapImageRep>(pixels, rep->size()));
    }
    return greyed;
}

// --- creation and loading -----------------------------------------------------------------------------------------

FWAConnectionAlertWindowController::FWAConnectionAlertWindowController(FWAConnectionAlertEnvironment environment)
    : m_environment(std::move(environment))
{
    if (!m_environment.preference) {
        m_usesSharedDefaults = true;
        m_environment.preference = [](const QString& key) { return FWUserDefaults::sharedInstance()->valueForKey(key); };
    }
    if (!m_environment.openConfigurationURL)
        m_environment.openConfigurationURL = [](const QString& command) { FWOpenConfigurationURL(command); };
    setPopover(NS::make<QVPopover>());
    // A help popover of its own tells its closing only as a popover does: whichever popover closed, the
    // alert looks whether its help is still shown.
    NS::NotificationCenter::defaultCenter().addObserver(this, NS::PopoverDidCloseNotification, nullptr,
                                                        [this](const NS::Notification&) { noteHelpClosed(); });
}

void FWAConnectionAlertWindowController::setPopover(const NS::Ref<QVPopover>& popover)
{
    auto& center = NS::NotificationCenter::defaultCenter();
    if (m_popover) {
        center.removeObserver(this, QVPopoverDidShowNotification, m_popover.get());
        center.removeObserver(this, QVPopoverDidCloseNotification, m_popover.get());
    }
    m_popover = popover;
    m_popover->setBehavior(QVPopoverBehavior::Semitransient);
    m_popover->setMakePopoverWindowKeyWindow(false);
    // Return and Escape answer only while the help is not shown: the buttons follow the popover.
    center.addObserver(this, QVPopoverDidShowNotification, m_popover.get(), [this](const NS::Notification&) { _updateButtons(); });
    center.addObserver(this, QVPopoverDidCloseNotification, m_popover.get(), [this](const NS::Notification&) {
        m_helpShown = false;
        _updateButtons();
    });
}

FWAConnectionAlertWindowController::~FWAConnectionAlertWindowController()
{
    observeConnectionAttempt(false);
    _removeEventMonitors();
    observePreferences(false);
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    NS::cancelPreviousPerformRequests(this);
    if (m_timerController)
        m_timerController->stopTimer();
    if (m_panel)
        m_panel->orderOut(nullptr);
}

QVariant FWAConnectionAlertWindowController::preference(const QString& key) const
{
    return m_environment.preference ? m_environment.preference(key) : QVariant();
}

bool FWAConnectionAlertWindowController::boolPreference(const QString& key) const
{
    return preference(key).toBool();
}

void FWAConnectionAlertWindowController::loadWindow()
{
    if (!m_panel)
        buildWindow();
}

void FWAConnectionAlertWindowController::buildWindow()
{
    const double width = m_maxTextViewWidth + m_textViewWindowWidthDifference;
    m_panel = NS::make<FWAConnectionAlertPanel>(NS::makeRect(0, 0, width, 300), NS::WindowStyleMaskBorderless);
    m_panel->setReleasedWhenClosed(false);
    m_panel->setLevel(NS::WindowLevel::Floating);
    // Assistive software (when the person allows it) reads the alert as a dialog that says what it asks.
    m_panel->setAccessibilityDialog(true);
    auto content = NS::make<FWAConnectionAlertBackgroundView>(NS::makeRect(0, 0, width, 300));
    m_backgroundView = content;
    m_panel->setContentView(content);

    auto makeButton = [&](const QString& titleKey, const QString& action) {
        auto button = NS::make<FWAConnectionAlertButton>(NS::makeRect(0, Margin, ButtonWidth, ButtonHeight));
        button->setTitle(QVLocalizedString(titleKey));
        button->setAction(action);
        content->addSubview(button);
        return button;
    };
    m_allowButton = makeButton(QStringLiteral("_allowButtonTitle"), QStringLiteral("allowButtonClicked:"));
    m_denyButton = makeButton(QStringLiteral("_denyButtonTitle"), QStringLiteral("denyButtonClicked:"));
    m_cancelButton = makeButton(QStringLiteral("_cancelButtonTitle"), QStringLiteral("cancelButtonClicked:"));
    m_cancelButton->setHidden(true);
    m_helpButton = NS::make<NS::Button>(NS::makeRect(Margin, Margin + 2, 24, 24));
    m_helpButton->setTitle(QStringLiteral("?"));
    m_helpButton->setAccessibilityLabel(QVLocalizedString(QStringLiteral("_helpButtonAccessibilityLabel")));
    m_helpButton->setAction(QStringLiteral("help:"));
    content->addSubview(m_helpButton);

    m_ruleLifetimeSegments = NS::make<NS::SegmentedControl>(NS::makeRect(MatrixX, SegmentsY, 300, SegmentsHeight));
    m_ruleLifetimeSegments->setAction(QStringLiteral("segmentedControlClicked:"));
    m_ruleLifetimeSegments->setAccessibilityLabel(QVLocalizedString(QStringLiteral("_lifetimeAccessibilityLabel")));
    content->addSubview(m_ruleLifetimeSegments);

    auto makeMatrix = [&](const std::vector<long>& tags) {
        // The host part of a scope cell's title is a token (tagged "_domainNames").
        auto prototype = NS::make<QVTokenButtonCell>();
        prototype->setButtonType(NS::ButtonType::Radio);
        auto matrix = NS::make<QVClickThroughMatrix>(NS::makeRect(MatrixX, MatrixY, width - MatrixX - Margin,
                                                        MatrixRowHeight * double(tags.size())),
                                           NS::MatrixMode::Radio, prototype, long(tags.size()), 1);
        matrix->setCellSize({width - MatrixX - Margin, MatrixRowHeight});
        for (size_t i = 0; i < tags.size(); ++i)
            if (auto cell = std::dynamic_pointer_cast<NS::ActionCell>(matrix->cellAtRow(long(i), 0)))
                cell->setTag(tags[i]);
        matrix->setAction(QStringLiteral("restrictionMatrixClicked:"));
        matrix->setAccessibilityLabel(QVLocalizedString(QStringLiteral("_scopeAccessibilityLabel")));
        matrix->setHidden(true);
        content->addSubview(matrix);
        return matrix;
    };
    m_buttonMatrixFullDetails = makeMatrix({0, 1, 2, 3});
    m_buttonMatrixLimitedDetails = makeMatrix({0, 2});
    m_buttonMatrix = m_buttonMatrixFullDetails;
    m_buttonMatrix->setHidden(false);

    m_headerView = NS::make<FWAConnectionAlertHeaderView>(NS::makeRect(0, 0, width, 100));
    content->addSubview(m_headerView);
    m_headerTextView = NS::make<FWAConnectionAlertTextView>(NS::makeRect(TextX, HeaderPadding, m_maxTextViewWidth, 40));
    m_headerView->addSubview(m_headerTextView);
    // The header text carries its host-name token in a rollover storage.
    m_headerTextStorage = NS::make<QVRolloverTextStorage>();
    if (auto manager = m_headerTextView->layoutManager()) {
        if (auto old = m_headerTextView->textStorage())
            old->removeLayoutManager(manager);
        m_headerTextStorage->addLayoutManager(manager);
    }
    m_processIconImageView = NS::make<FWAConnectionAlertImageView>(NS::makeRect(Margin, 0, IconSize, IconSize));
    m_headerView->addSubview(m_processIconImageView);
    m_processOwnerImageView = NS::make<NS::ImageView>(NS::makeRect(Margin, 0, BadgeSize, BadgeSize));
    m_processOwnerImageView->setHidden(true);
    m_headerView->addSubview(m_processOwnerImageView);
    m_processTerminatedImageView = NS::make<NS::ImageView>(NS::makeRect(Margin + IconSize - BadgeSize, 0, BadgeSize, BadgeSize));
    m_processTerminatedImageView->setHidden(true);
    m_headerView->addSubview(m_processTerminatedImageView);
    m_detailsDisclosureButton = NS::make<NS::Button>(NS::makeRect(0, 0, 100, 20));
    m_detailsDisclosureButton->setAction(QStringLiteral("toggleDetails:"));
    m_headerView->addSubview(m_detailsDisclosureButton);

    setWindow(m_panel);
}

void FWAConnectionAlertWindowController::windowDidLoad()
{
    const auto me = std::static_pointer_cast<FWAConnectionAlertWindowController>(self());
    m_panel->setAlertDelegate(me);
    for (const NS::Ref<NS::Control>& control :
         std::initializer_list<NS::Ref<NS::Control>>{m_allowButton, m_denyButton, m_cancelButton, m_helpButton,
                                                     m_ruleLifetimeSegments, m_buttonMatrixFullDetails,
                                                     m_buttonMatrixLimitedDetails, m_detailsDisclosureButton})
        control->setTarget(me);
    // The scope cells' tokens report to the controller and look like the header's.
    for (const auto& matrix : {m_buttonMatrixFullDetails, m_buttonMatrixLimitedDetails})
        for (const auto& cell : matrix->cells())
            if (auto tokenCell = std::dynamic_pointer_cast<QVTokenButtonCell>(cell)) {
                tokenCell->setDelegate(me);
                tokenCell->setTokenViewClass(&FWARolloverTokenCell::classInfo());
            }
    // The disclosure button is as wide as the wider of its two titles, plus 24 points.
    const QVariantMap attributes{{NS::FontAttributeName, NS::wrap(m_detailsDisclosureButton->font())}};
    double titleWidth = 0;
    for (const QString& key : {QStringLiteral("Show Details"), QStringLiteral("Hide Details")})
        titleWidth = std::max(titleWidth, NS::stringSizeWithAttributes(QVLocalizedString(key), attributes).width);
    NS::Rect disclosure = m_detailsDisclosureButton->frame();
    disclosure.size.width = std::ceil(titleWidth) + 24;
    m_detailsDisclosureButton->setFrame(disclosure);
    m_detailsDisclosureButton->setTitle(detailsButtonTitle());
    m_detailsDisclosureButton->setAlphaValue(0);
    m_panel->setAcceptsMouseMovedEvents(true);
    NS::NotificationCenter::defaultCenter().addObserver(this, NS::WindowDidResizeNotification, m_panel.get(),
                                                        [this](const NS::Notification&) { windowDidResize(); });
    if (m_windowLevel >= 0)
        m_panel->setLevel(int(m_windowLevel));
    layoutContent();
    _updateTrackingRect();
}

void FWAConnectionAlertWindowController::setWindowLevel(qint64 level)
{
    m_windowLevel = level;
    if (isWindowLoaded() && level >= 0)
        m_panel->setLevel(int(level));
}

NS::ActionHandler FWAConnectionAlertWindowController::actionHandler(const QString& action)
{
    using C = FWAConnectionAlertWindowController;
    static const QHash<QString, void (C::*)(const NS::ObjectRef&)> actions{
        {QStringLiteral("allowButtonClicked:"), &C::allowButtonClicked},
        {QStringLiteral("denyButtonClicked:"), &C::denyButtonClicked},
        {QStringLiteral("cancelButtonClicked:"), &C::cancelButtonClicked},
        {QStringLiteral("help:"), &C::help},
        {QStringLiteral("segmentedControlClicked:"), &C::segmentedControlClicked},
        {QStringLiteral("switchMenuItemOfLifetimeSegement:"), &C::switchMenuItemOfLifetimeSegement},
        {QStringLiteral("toggleDetails:"), &C::toggleDetails},
        {QStringLiteral("switchButtonMatrixSelection:"), &C::switchButtonMatrixSelection},
        {QStringLiteral("restrictionMatrixClicked:"), &C::restrictionMatrixClicked},
        {QStringLiteral("_switchHostName:"), &C::_switchHostName},
        {QStringLiteral("_switchDomainName:"), &C::_switchDomainName},
        {QStringLiteral("_resetButtonTargetAndPerformAlertTimeout:"), &C::_resetButtonTargetAndPerformAlertTimeout},
    };
    if (auto it = actions.find(action); it != actions.end())
        return NS::bindAction(this, it.value());
    return NS::WindowController::actionHandler(action);
}

// --- lifetime segments --------------------------------------------------------------------------------------------

FWARuleLifetimeOptionRef FWAConnectionAlertWindowController::optionOfItem(const NS::Ref<NS::MenuItem>& item)
{
    return item ? NS::unwrap<FWARuleLifetimeOption>(item->representedObject()) : nullptr;
}

void FWAConnectionAlertWindowController::setSegmentLabel(long segment, const QString& label)
{
    m_ruleLifetimeSegments->setLabel(label, segment);
    const QVariantMap attributes{{NS::FontAttributeName, NS::wrap(m_ruleLifetimeSegments->font())}};
    const double extra = m_segments[size_t(segment)].menu ? 36 : 20; // room for the menu arrow
    m_ruleLifetimeSegments->setWidth(std::ceil(NS::stringSizeWithAttributes(label, attributes).width) + extra, segment);
}

void FWAConnectionAlertWindowController::sizeSegmentsToFit()
{
    double width = 0;
    for (long i = 0; i < m_ruleLifetimeSegments->segmentCount(); ++i)
        width += m_ruleLifetimeSegments->widthForSegment(i);
    NS::Rect frame = m_ruleLifetimeSegments->frame();
    frame.size.width = width + 4;
    m_ruleLifetimeSegments->setFrame(frame);
}

void FWAConnectionAlertWindowController::setRuleLifetimeOptions(const std::vector<LifetimeEntry>& entries,
                                                                const FWARuleLifetimeOptionRef& select)
{
    window(); // loads it
    m_hotkeyDic.clear();
    m_segments.clear();
    m_ruleLifetimeSegments->setSegmentCount(long(entries.size()));
    const auto me = self();
    auto registerHotKey = [&](const FWARuleLifetimeOptionRef& option) {
        if (option && !option->hotKey().isEmpty())
            m_hotkeyDic.insert(option->hotKey(), option);
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const long s = long(i);
        Segment segment;
        if (const auto* option = std::get_if<FWARuleLifetimeOptionRef>(&entries[i])) {
            segment.option = *option;
            m_segments.push_back(segment);
            m_ruleLifetimeSegments->setMenu(nullptr, s);
            m_ruleLifetimeSegments->segmentedCell()->setTag(*option ? long((*option)->tag()) : 0, s);
            m_ruleLifetimeSegments->setEnabled(*option && (*option)->enabled(), s);
            setSegmentLabel(s, *option ? (*option)->title() : QString());
            registerHotKey(*option);
            continue;
        }
        const auto& group = std::get<std::vector<FWARuleLifetimeOptionRef>>(entries[i]);
        auto menu = NS::make<NS::Menu>();
        menu->setAutoenablesItems(false);
        FWARuleLifetimeOptionRef first;
        NS::Ref<NS::MenuItem> firstItem;
        for (const auto& option : group) {
            if (!option) {
                menu->addItem(NS::MenuItem::separatorItem());
                continue;
            }
            auto item = NS::make<NS::MenuItem>(option->title(), QStringLiteral("switchMenuItemOfLifetimeSegement:"), QString());
            item->setTarget(me);
            item->setEnabled(option->enabled());
            item->setRepresentedObject(NS::wrap(option));
            item->setState(NS::ControlStateValueOff);
            menu->addItem(item);
            registerHotKey(option);
            if (!first && option->enabled()) {
                first = option;
                firstItem = item;
            }
        }
        segment.menu = menu;
        m_segments.push_back(segment);
        m_ruleLifetimeSegments->setMenu(menu, s);
        m_ruleLifetimeSegments->setEnabled(bool(first), s);
        if (first) {
            m_ruleLifetimeSegments->segmentedCell()->setTag(long(first->tag()), s);
            firstItem->setState(NS::ControlStateValueOn);
        }
        setSegmentLabel(s, first ? first->title() : QString());
    }
    sizeSegmentsToFit();
    _setSelectedOption(select);
    _selectLifetimeOption(select);
    m_oldTemporaryOption.reset();
}

void FWAConnectionAlertWindowController::_selectMenuItem(const NS::Ref<NS::MenuItem>& item, const NS::Ref<NS::Menu>& menu)
{
    for (const auto& other : menu->itemArray())
        other->setState(other == item ? NS::ControlStateValueOn : NS::ControlStateValueOff);
}

void FWAConnectionAlertWindowController::_selectMenuItemForRepresentedObject(const FWARuleLifetimeOptionRef& option,
                                                                            const NS::Ref<NS::Menu>& menu)
{
    for (const auto& item : menu->itemArray())
        if (optionOfItem(item) == option) {
            _selectMenuItem(item, menu);
            return;
        }
}

void FWAConnectionAlertWindowController::_selectSegmentInRuleLifetimeSegmentController(long segment)
{
    for (long i = 0; i < m_ruleLifetimeSegments->segmentCount(); ++i)
        m_ruleLifetimeSegments->setSelected(i == segment, i);
    sizeSegmentsToFit();
    _updateButtons();
}

void FWAConnectionAlertWindowController::_selectLifetimeOption(const FWARuleLifetimeOptionRef& option)
{
    if (!option)
        return;
    for (size_t i = 0; i < m_segments.size(); ++i) {
        const Segment& segment = m_segments[i];
        if (segment.menu) {
            for (const auto& item : segment.menu->itemArray()) {
                if (optionOfItem(item) != option)
                    continue;
                _selectMenuItem(item, segment.menu);
                setSegmentLabel(long(i), option->title());
                _selectSegmentInRuleLifetimeSegmentController(long(i));
                return;
            }
        } else if (segment.option == option) {
            _selectSegmentInRuleLifetimeSegmentController(long(i));
            return;
        }
    }
}

FWARuleLifetimeOptionRef FWAConnectionAlertWindowController::_selectedLifetimeOptionForSegment(long s) const
{
    if (s < 0 || size_t(s) >= m_segments.size())
        return nullptr;
    const Segment& segment = m_segments[size_t(s)];
    if (segment.menu) {
        for (const auto& item : segment.menu->itemArray())
            if (item->state() == NS::ControlStateValueOn)
                return optionOfItem(item);
    }
    return segment.option;
}

FWARuleLifetimeOptionRef FWAConnectionAlertWindowController::_selectedLifetimeOption() const
{
    if (!m_ruleLifetimeSegments)
        return nullptr;
    const long s = m_ruleLifetimeSegments->selectedSegment();
    if (s < 0 || size_t(s) >= m_segments.size())
        return nullptr;
    const Segment& segment = m_segments[size_t(s)];
    if (segment.menu) {
        for (const auto& item : segment.menu->itemArray())
            if (item->state() == NS::ControlStateValueOn)
                return optionOfItem(item);
        return nullptr;
    }
    return segment.option;
}

FWARuleLifetimeOptionRef FWAConnectionAlertWindowController::_lifetimeOptionForTag(qint64 tag) const
{
    for (size_t i = 0; i < m_segments.size(); ++i)
        if (!m_segments[i].menu && m_segments[i].option && m_ruleLifetimeSegments->isEnabledForSegment(long(i)) &&
            m_segments[i].option->tag() == tag)
            return m_segments[i].option;
    return nullptr;
}

FWARuleLifetimeOptionRef FWAConnectionAlertWindowController::_lifetimeOptionForTemporaryOption(qint64 k) const
{
    for (const Segment& segment : m_segments) {
        if (!segment.menu)
            continue;
        for (const auto& item : segment.menu->itemArray()) {
            const auto option = optionOfItem(item);
            if (option && item->isEnabled() && option->tag() == FWARuleLifetimeOptionTagTemporary &&
                option->temporaryLifetimeOption() == k)
                return option;
        }
    }
    return nullptr;
}

FWARuleLifetimeOptionRef FWAConnectionAlertWindowController::_shortestLifetimeOptionForCustomTemporaryOption() const
{
    FWARuleLifetimeOptionRef best;
    auto consider = [&](const FWARuleLifetimeOptionRef& option) {
        if (option && option->temporaryLifetimeOption() == FWATemporaryLifetimeOptionTimed &&
            (!best || option->temporaryLifeTime() < best->temporaryLifeTime()))
            best = option;
    };
    for (size_t i = 0; i < m_segments.size(); ++i) {
        if (!m_ruleLifetimeSegments->isEnabledForSegment(long(i)))
            continue;
        if (m_segments[i].menu) {
            for (const auto& item : m_segments[i].menu->itemArray())
                if (item->isEnabled())
                    consider(optionOfItem(item));
        } else {
            consider(m_segments[i].option);
        }
    }
    return best;
}

bool FWAConnectionAlertWindowController::isOptionEnabledInControl(const FWARuleLifetimeOptionRef& option) const
{
    for (size_t i = 0; i < m_segments.size(); ++i) {
        const bool segmentEnabled = m_ruleLifetimeSegments->isEnabledForSegment(long(i));
        if (m_segments[i].menu) {
            for (const auto& item : m_segments[i].menu->itemArray())
                if (optionOfItem(item) == option)
                    return segmentEnabled && item->isEnabled();
        } else if (m_segments[i].option == option) {
            return segmentEnabled;
        }
    }
    return false;
}

void FWAConnectionAlertWindowController::_setSelectedOption(const FWARuleLifetimeOptionRef& option)
{
    m_selectedOption = option;
    m_shouldSwitchSelectedOptionOnProcessTermination = false;
}

void FWAConnectionAlertWindowController::segmentedControlClicked(const NS::ObjectRef&)
{
    const auto option = _selectedLifetimeOptionForSegment(m_ruleLifetimeSegments->selectedSegment());
    _setSelectedOption(option);
    _selectLifetimeOption(option);
}

void FWAConnectionAlertWindowController::switchMenuItemOfLifetimeSegement(const NS::ObjectRef& sender)
{
    const auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    const auto option = optionOfItem(item);
    _setSelectedOption(option);
    _selectLifetimeOption(option);
}

void FWAConnectionAlertWindowController::_selectNextRuleLifetimeSegment(int step)
{
    const long count = m_ruleLifetimeSegments->segmentCount();
    long s = m_ruleLifetimeSegments->selectedSegment();
    for (;;) {
        s += step;
        if (s < 0 || s >= count) {
            _updateButtons();
            return;
        }
        if (m_ruleLifetimeSegments->isEnabledForSegment(s))
            break;
    }
    _selectSegmentInRuleLifetimeSegmentController(s);
    _setSelectedOption(_selectedLifetimeOptionForSegment(s));
    _updateButtons();
}

// --- buttons and keys ---------------------------------------------------------------------------------------------

bool FWAConnectionAlertWindowController::_processIsTerminatedAndOnceLifetimeOptionIsSelected() const
{
    const auto option = _selectedLifetimeOption();
    return option && option->isOnce() && m_connectionAttempt && P::isRequestingProcessTerminated(*m_connectionAttempt);
}

bool FWAConnectionAlertWindowController::_canConfirmWithReturnOrEscape() const
{
    return boolPreference(FWConfirmWithReturnKey);
}

bool FWAConnectionAlertWindowController::helpPopoverIsShown() const
{
    if (m_environment.help.isShown)
        return m_helpShown && m_environment.help.isShown();
    return m_helpShown && m_popover->isShown();
}

void FWAConnectionAlertWindowController::closeHelpPopover()
{
    if (m_environment.help.close)
        m_environment.help.close();
    else
        m_popover->performClose(nullptr);
}

void FWAConnectionAlertWindowController::noteHelpClosed()
{
    if (!m_helpShown || helpPopoverIsShown())
        return;
    m_helpShown = false;
    _updateButtons();
}

bool FWAConnectionAlertWindowController::helpWantsKeyboardFocus() const
{
    return helpPopoverIsShown() && m_environment.help.wantsKeyboardFocus && m_environment.help.wantsKeyboardFocus();
}

void FWAConnectionAlertWindowController::_updateButtons()
{
    auto app = NS::Application::sharedApplicationIfExists();
    const auto event = app ? app->currentEvent() : nullptr;
    _updateButtonsForModifierFlags(event ? event->modifierFlags() : 0);
}

void FWAConnectionAlertWindowController::setDefaultButton(FWAConnectionAlertButton* button)
{
    for (FWAConnectionAlertButton* b : {m_allowButton.get(), m_denyButton.get(), m_cancelButton.get()}) {
        if (b == button)
            b->setKeyEquivalent(Return);
        else if (b->keyEquivalent() == Return)
            b->setKeyEquivalent(QString());
    }
}

void FWAConnectionAlertWindowController::_updateButtonsForModifierFlags(quint64 flags)
{
    if (!m_allowButton)
        return;
    const bool t = _processIsTerminatedAndOnceLifetimeOptionIsSelected();
    const bool r = !helpPopoverIsShown() && _canConfirmWithReturnOrEscape();
    m_allowButton->setEnabled(!t);
    m_denyButton->setEnabled(!t);
    m_cancelButton->setHidden(!(m_connectionAttempt && P::isRequestingProcessTerminated(*m_connectionAttempt)));
    if (t) {
        setDefaultButton((flags & (Command | Option)) || r ? m_cancelButton.get() : nullptr);
        return;
    }
    if (r) {
        if (flags & Option) {
            setDefaultButton(m_denyButton.get());
            m_denyButton->setKeyEquivalentModifierMask(Option);
        } else {
            setDefaultButton(m_allowButton.get());
            m_denyButton->setKeyEquivalent(Escape);
            m_denyButton->setKeyEquivalentModifierMask(0);
        }
    } else if (flags & Command) {
        setDefaultButton(m_allowButton.get());
    } else if (flags & Option) {
        setDefaultButton(m_denyButton.get());
    } else {
        setDefaultButton(nullptr);
        m_denyButton->setKeyEquivalent(QString());
    }
}

bool FWAConnectionAlertWindowController::shouldSendKeyDownEvent(FWAConnectionAlertPanel*, const NS::Ref<NS::Event>& event)
{
    setShowsAutoConfirmTimer(false);
    const QString characters = event->charactersIgnoringModifiers();
    const QChar key = characters.size() == 1 ? characters.at(0) : QChar();
    if (helpPopoverIsShown()) {
        if (characters == Escape) {
            closeHelpPopover();
            noteHelpClosed();
            return false;
        }
        if (helpWantsKeyboardFocus())
            return true;
    }
    noteHelpClosed(); // closed meanwhile by a click: the keys answer again
    if (characters == Return || characters == Enter) {
        if (m_panel->firstResponder() == m_headerTextView)
            m_panel->makeFirstResponder(nullptr);
        return true;
    }
    if (characters == Escape && _processIsTerminatedAndOnceLifetimeOptionIsSelected() && _canConfirmWithReturnOrEscape()) {
        m_cancelButton->performClick(nullptr);
        return false;
    }
    if (event->modifierFlags() & (Shift | Control | Option | Command))
        return true;
    if (key.isNull())
        return true;
    if (auto it = m_hotkeyDic.find(QString(key)); it != m_hotkeyDic.end()) {
        const FWARuleLifetimeOptionRef option = it.value();
        if (isOptionEnabledInControl(option)) {
            _setSelectedOption(option);
            _selectLifetimeOption(option);
        }
        return false;
    }
    const bool limited = m_currentDetailLevel == 3;
    switch (key.unicode()) {
    case u'a':
        setRestrictionTag(0);
        return false;
    case u's':
        setRestrictionTag(limited ? 2 : (m_restrictionTag >= 3 ? 1 : m_restrictionTag + 1));
        return false;
    case UpArrow:
        setRestrictionTag(limited ? 0 : std::max<qint64>(0, m_restrictionTag - 1));
        return false;
    case DownArrow:
        setRestrictionTag(limited ? 2 : std::min<qint64>(3, m_restrictionTag + 1));
        return false;
    case u'd':
    case u'i':
        toggleDetails(nullptr);
        return false;
    case LeftArrow:
        _selectNextRuleLifetimeSegment(-1);
        return false;
    case RightArrow:
        _selectNextRuleLifetimeSegment(+1);
        return false;
    case u'1':
        if (m_ruleLifetimeSegments->segmentCount() > 0 && m_ruleLifetimeSegments->isEnabledForSegment(0)) {
            const auto option = _selectedLifetimeOptionForSegment(0);
            _setSelectedOption(option);
            _selectLifetimeOption(option);
        }
        return false;
    case u'2':
    case u'3': {
        if (m_segments.size() < 2)
            return false;
        const Segment& segment = m_segments[1];
        if (m_ruleLifetimeSegments->selectedSegment() != 1 || !segment.menu) {
            const auto option = _selectedLifetimeOptionForSegment(1);
            if (option) {
                _setSelectedOption(option);
                _selectLifetimeOption(option);
            }
            return false;
        }
        const auto& items = segment.menu->itemArray();
        const long n = long(items.size());
        long index = 0;
        for (long i = 0; i < n; ++i)
            if (items[size_t(i)]->state() == NS::ControlStateValueOn)
                index = i;
        const long step = key == u'2' ? 1 : -1;
        for (long tries = 0; tries < n; ++tries) {
            index = (index + step + n) % n;
            const auto& item = items[size_t(index)];
            if (item->isSeparatorItem() || !item->isEnabled())
                continue;
            const auto option = optionOfItem(item);
            _selectMenuItem(item, segment.menu);
            setSegmentLabel(1, item->title());
            _selectSegmentInRuleLifetimeSegmentController(1);
            _setSelectedOption(option);
            break;
        }
        return false;
    }
    default:
        return true;
    }
}

void FWAConnectionAlertWindowController::flagsChanged(FWAConnectionAlertPanel*, quint64 flags)
{
    if (!helpWantsKeyboardFocus()) {
        const bool shift = flags & Shift, control = flags & Control;
        if (!(shift && control)) {
            if (shift) {
                m_oldTemporaryOption = _selectedLifetimeOptionForSegment(1);
                _selectLifetimeOption(_lifetimeOptionForTemporaryOption(FWATemporaryLifetimeOptionOnce));
            } else if (control) {
                m_oldTemporaryOption.reset();
                _selectLifetimeOption(_lifetimeOptionForTag(FWARuleLifetimeOptionTagForever));
            } else {
                if (m_oldTemporaryOption) {
                    _selectLifetimeOption(m_oldTemporaryOption);
                    m_oldTemporaryOption.reset();
                }
                _selectLifetimeOption(m_selectedOption.lock());
            }
        }
        if (flags & (Shift | Control | Option | Command | Function))
            setShowsAutoConfirmTimer(false);
    }
    _updateButtonsForModifierFlags(flags);
}

// --- scope --------------------------------------------------------------------------------------------------------

void FWAConnectionAlertWindowController::setRestrictionTag(qint64 tag)
{
    m_restrictionTag = tag;
    m_shouldSwitchSelectedOptionOnProcessTermination = false;
    if (m_buttonMatrix && !m_buttonMatrix->selectCellWithTag(long(tag)))
        m_buttonMatrix->deselectAllCells();
}

void FWAConnectionAlertWindowController::restrictionMatrixClicked(const NS::ObjectRef& sender)
{
    auto matrix = std::dynamic_pointer_cast<NS::Matrix>(sender);
    if (!matrix || !matrix->selectedCell())
        return;
    setRestrictionTag(matrix->selectedCell()->tag());
}

void FWAConnectionAlertWindowController::switchButtonMatrixSelection(const NS::ObjectRef& sender)
{
    auto event = std::dynamic_pointer_cast<NS::Event>(sender);
    if (!event) {
        auto app = NS::Application::sharedApplicationIfExists();
        event = app ? app->currentEvent() : nullptr;
    }
    if (event && m_buttonMatrix)
        m_buttonMatrix->mouseDown(event);
}

// --- header text, tokens, domains ---------------------------------------------------------------------------------

NS::Ref<NS::Menu> FWAConnectionAlertWindowController::tokenMenu(const QString& key) const
{
    return m_tokenMenus.value(key);
}

NS::Ref<NS::Menu> FWAConnectionAlertWindowController::_hostMenuForTokenDic()
{
    if (!m_connectionAttempt)
        return nullptr;
    const QStringList names = m_connectionAttempt->DNSNames().value_or(QStringList());
    if (names.size() < 2)
        return nullptr;
    auto menu = NS::make<NS::Menu>();
    menu->setAutoenablesItems(false);
    menu->addItemWithTitle(QVLocalizedString(QStringLiteral("_hostNamePopupShortHeadline")), QString(), QString());
    menu->addItem(NS::MenuItem::separatorItem());
    const unsigned selected = P::selectedHostNameIndex(*m_connectionAttempt);
    for (int i = int(names.size()) - 1; i >= 0; --i) {
        auto item = menu->addItemWithTitle(names[i], QStringLiteral("_switchHostName:"), QString());
        item->setTarget(self());
        item->setTag(i);
        item->setState(unsigned(i) == selected ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    }
    return menu;
}

void FWAConnectionAlertWindowController::_switchHostName(const NS::ObjectRef& sender)
{
    auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    if (item && m_connectionAttempt && unsigned(item->tag()) != P::selectedHostNameIndex(*m_connectionAttempt)) {
        // The observed header text follows on the next turn of the loop.
        P::setSelectedHostNameIndex(*m_connectionAttempt, unsigned(item->tag()));
    }
    _updateDomainNameMenus();
}

void FWAConnectionAlertWindowController::_updateDomainNameMenus()
{
    m_tokenMenus.remove(DomainNamesToken);
    if (!m_connectionAttempt)
        return;
    const QStringList domains = P::domainNames(*m_connectionAttempt);
    if (domains.isEmpty()) {
        m_tokenMenus.insert(DomainNamesToken, nullptr); // a click only selects the cell
        updateScopeCellTitles();
        return;
    }
    auto menu = NS::make<NS::Menu>();
    menu->setAutoenablesItems(false);
    const int selectedDomain = P::selectedDomainNameIndex(*m_connectionAttempt);
    auto host = menu->addItemWithTitle(P::hostName(*m_connectionAttempt), QStringLiteral("_switchDomainName:"), QString());
    host->setTarget(self());
    host->setTag(-1);
    host->setState(selectedDomain < 0 ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    menu->addItem(NS::MenuItem::separatorItem());
    for (int i = 0; i < domains.size(); ++i) {
        auto item = menu->addItemWithTitle(
            NS::format("%@ %@", QVLocalizedString(QStringLiteral("_domainPopupMenuItemPrefix")), domains[i]),
            QStringLiteral("_switchDomainName:"), QString());
        item->setTarget(self());
        item->setTag(i);
        item->setState(i == selectedDomain ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    }
    m_tokenMenus.insert(DomainNamesToken, menu);
    updateScopeCellTitles();
}

void FWAConnectionAlertWindowController::_switchDomainName(const NS::ObjectRef& sender)
{
    auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    if (!item || !m_connectionAttempt)
        return;
    if (auto menu = item->menuRef())
        _selectMenuItem(item, menu);
    if (int(item->tag()) != P::selectedDomainNameIndex(*m_connectionAttempt)) {
        P::setSelectedDomainNameIndex(*m_connectionAttempt, int(item->tag()));
        updateScopeCellTitles();
    }
}

void FWAConnectionAlertWindowController::mouseClickedOnToken(const QString& key, NS::View* view, const NS::Rect& tokenRect)
{
    if (!m_tokenMenus.contains(key))
        return;
    m_shouldSwitchSelectedOptionOnProcessTermination = false;
    const auto menu = m_tokenMenus.value(key);
    auto app = NS::Application::sharedApplicationIfExists();
    const auto event = app ? app->currentEvent() : nullptr;
    if (!menu) {
        switchButtonMatrixSelection(event);
        return;
    }
    NS::Ref<NS::MenuItem> item;
    for (const auto& candidate : menu->itemArray())
        if (candidate->state() == NS::ControlStateValueOn) {
            item = candidate;
            break;
        }
    if (!item)
        item = menu->itemAtIndex(0);
    if (!item || !view)
        return;
    // A token of a scope cell also selects its cell.
    if (auto* matrix = dynamic_cast<NS::Matrix*>(view); matrix && event)
        matrix->mouseDown(event);
    const NS::Rect r = NS::NSIsEmptyRect(tokenRect) ? view->bounds() : tokenRect;
    menu->popUpMenuPositioningItem(item, {r.origin.x - 10, r.origin.y + 5}, view);
}

bool FWAConnectionAlertWindowController::shouldHighlightToken(const QString& key) const
{
    return bool(m_tokenMenus.value(key));
}

void FWAConnectionAlertWindowController::mouseClicked(const NS::Ref<NS::Event>& event, QVRolloverToken* token,
                                                      const NS::Ref<QVRolloverTokenSegmentData>& segment, NS::View* view)
{
    (void)event;
    if (!token)
        return;
    NS::Rect rect = NS::ZeroRect;
    if (auto container = QVRolloverTokenExtensions::rolloverTokenContainerView(view); container && segment && view) {
        const NS::Rect screen = container->screenRectForSegement(*segment, *token, true);
        if (auto* window = view->window())
            rect = view->convertRectFromView(window->convertRectFromScreen(screen), nullptr);
    }
    mouseClickedOnToken(token->tokenID(), view, rect);
}

bool FWAConnectionAlertWindowController::shouldHighlightToken(QVRolloverToken* token, QVRolloverTokenContainerView* view)
{
    (void)view;
    return token && shouldHighlightToken(token->tokenID());
}

NS::Ref<NS::AttributedString> FWAConnectionAlertWindowController::headerAttributedText() const
{
    // What the header's text view holds, as last laid out (not the attempt's text of this moment).
    if (!m_headerTextStorage)
        return NS::make<NS::AttributedString>(QString());
    return m_headerTextStorage->attributedString();
}

QString FWAConnectionAlertWindowController::headerText() const { return headerAttributedText()->string(); }

std::vector<double> FWAConnectionAlertWindowController::headerLineWidths() const
{
    std::vector<double> widths;
    const QString text = headerText();
    if (text.isEmpty())
        return widths;
    const double width = m_maxTextViewWidth;
    const QStringList paragraphs = text.split(u'\n');
    for (int i = 0; i < paragraphs.size(); ++i) {
        QTextLayout layout(paragraphs[i], i == 0 ? headerNameFont() : headerBodyFont());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            widths.push_back(line.naturalTextWidth());
        }
        layout.endLayout();
    }
    return widths;
}

double FWAConnectionAlertWindowController::_calculateWidthOfAlertDependingOnContent() const
{
    const double d = m_textViewWindowWidthDifference, m = m_maxTextViewWidth;
    const auto lines = headerLineWidths();
    if (lines.size() >= 3)
        return m + d;
    double w = MinimumContentWidth;
    if (!lines.empty())
        w = std::max(w, *std::max_element(lines.begin(), lines.end()) + 150);
    if (m_buttonMatrix)
        for (const auto& cell : m_buttonMatrix->cells())
            w = std::max(w, cell->cellSizeForBounds(m_buttonMatrix->bounds()).width);
    return m_showsDetails ? m + d : std::min(w, m) + d;
}

namespace {
double headerTextHeight(const QString& text, double width)
{
    double height = 0;
    const QStringList paragraphs = text.split(u'\n');
    for (int i = 0; i < paragraphs.size(); ++i) {
        const QFont font = i == 0 ? headerNameFont() : headerBodyFont();
        QTextLayout layout(paragraphs[i], font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
        if (i == 0)
            height += 6; // the name line's paragraph spacing
    }
    return std::ceil(height);
}
} // namespace

void FWAConnectionAlertWindowController::_updateHeaderTextWithAnimation(bool animate)
{
    if (!m_connectionAttempt || !m_panel)
        return;
    // With two or more names the host name becomes a token whose menu lists them.
    NS::Range hostRange{0, 0};
    const auto attributed = m_connectionAttempt
                                ? P::connectionAlertHeaderText(*m_connectionAttempt, m_showsDetails, m_currentDetailLevel, &hostRange)
                                : NS::make<NS::AttributedString>(QString());
    const QString text = attributed->string();
    auto shown = NS::make<NS::MutableAttributedString>(*attributed);
    if (auto menu = _hostMenuForTokenDic(); menu && menu->numberOfItems() > 0) {
        m_tokenMenus.insert(HostNamesToken, menu);
        if (!m_hostNamesToken) {
            m_hostNamesToken = QVRolloverToken::tokenWithKey(HostNamesToken, m_headerTextView.get());
            m_hostNamesToken->setTokenViewClass(&FWARolloverTokenCell::classInfo());
            m_hostNamesToken->setActionDelegate(std::static_pointer_cast<FWAConnectionAlertWindowController>(self()));
        }
        // A summary text that does not name the host has nothing to carry the token.
        if (hostRange.length > 0 && hostRange.location + hostRange.length <= quint64(text.size())) {
            QVariantMap attributes = shown->attributesAtIndex(hostRange.location);
            attributes.insert(QVRolloverTokenAttributeName, NS::wrap(m_hostNamesToken));
            shown->addAttributes(attributes, hostRange);
        }
    } else {
        m_tokenMenus.remove(HostNamesToken);
        m_hostNamesToken.reset();
    }
    m_headerTextStorage->setAttributedString(*shown);
    m_panel->setAccessibilityDescription(text);
    const double width = m_showsDetails ? MaxTextViewWidth : m_maxTextViewWidth;
    const double textHeight = headerTextHeight(text, width) + HeaderTextExtraHeight;
    m_processOwnerImageView->setHidden(!P::isSystemProcess(*m_connectionAttempt));
    const double matrixHeight = m_buttonMatrix->frame().size.height;
    const double headerHeight = std::max(textHeight, IconSize) + 2 * HeaderPadding;
    placeWindow(MatrixY + matrixHeight + HeaderGap + headerHeight, _calculateWidthOfAlertDependingOnContent(), animate);
}

void FWAConnectionAlertWindowController::placeWindow(double height, double width, bool animate)
{
    NS::Rect frame = m_panel->frame();
    const double top = NS::NSMaxY(frame);
    frame.size = {width, height};
    frame.origin.y = top - height;
    const auto screen = m_panel->screen() ? m_panel->screen() : NS::Screen::mainScreen();
    if (screen) {
        const NS::Rect visible = screen->visibleFrame();
        if (NS::NSMaxY(frame) > NS::NSMaxY(visible))
            frame.origin.y = NS::NSMaxY(visible) - height;
        if (NS::NSMaxX(frame) > NS::NSMaxX(visible))
            frame.origin.x = NS::NSMaxX(visible) - width;
        if (frame.origin.y < 0)
            frame.origin.y = NS::NSMinY(visible);
    }
    if (animate && m_panel->isVisible())
        NS::WindowAnimator(m_panel).setFrame(frame, true);
    else
        m_panel->setFrame(frame, true);
    layoutContent();
}

void FWAConnectionAlertWindowController::layoutContent()
{
    if (!m_panel)
        return;
    const NS::Size size = m_panel->frame().size;
    m_backgroundView->setFrame(NS::makeRect(0, 0, size.width, size.height));
    double x = size.width - Margin - ButtonWidth;
    for (const auto& button : {m_allowButton, m_denyButton, m_cancelButton}) {
        button->setFrame(NS::makeRect(x, Margin, ButtonWidth, ButtonHeight));
        x -= ButtonWidth + ButtonGap;
    }
    NS::Rect segments = m_ruleLifetimeSegments->frame();
    segments.origin = {MatrixX, SegmentsY};
    m_ruleLifetimeSegments->setFrame(segments);
    for (const auto& matrix : {m_buttonMatrixFullDetails, m_buttonMatrixLimitedDetails}) {
        NS::Rect frame = matrix->frame();
        frame.origin = {MatrixX, MatrixY};
        frame.size.width = size.width - MatrixX - Margin;
        matrix->setFrame(frame);
        matrix->setCellSize({frame.size.width, MatrixRowHeight});
    }
    const double headerY = MatrixY + m_buttonMatrix->frame().size.height + HeaderGap;
    const double headerHeight = std::max(0.0, size.height - headerY);
    m_headerView->setFrame(NS::makeRect(0, headerY, size.width, headerHeight));
    const double textWidth = size.width - m_textViewWindowWidthDifference;
    const double textHeight = std::max(0.0, headerHeight - 2 * HeaderPadding);
    m_headerTextView->setFrame(NS::makeRect(TextX, HeaderPadding, textWidth, textHeight));
    const double iconY = headerHeight - HeaderPadding - IconSize;
    m_processIconImageView->setFrame(NS::makeRect(Margin, iconY, IconSize, IconSize));
    // A system process's badge sits in front of its name, in the room the name line's first-line indent
    // leaves (the name line stays aligned with the summary under it otherwise).
    const NS::Size inset = m_headerTextView->textContainerInset();
    const auto container = m_headerTextView->textContainer();
    const double textLeft = TextX + inset.width + (container ? container->lineFragmentPadding() : 0);
    const double textTop = HeaderPadding + textHeight - inset.height;
    m_processOwnerImageView->setFrame(NS::makeRect(textLeft, textTop - 3 - BadgeSize, BadgeSize, BadgeSize));
    m_processTerminatedImageView->setFrame(NS::makeRect(Margin + IconSize - BadgeSize, iconY, BadgeSize, BadgeSize));
    NS::Rect disclosure = m_detailsDisclosureButton->frame();
    disclosure.origin = {size.width - Margin - disclosure.size.width, headerHeight - 4 - disclosure.size.height};
    m_detailsDisclosureButton->setFrame(disclosure);
}

// --- detail levels and layout -------------------------------------------------------------------------------------

void FWAConnectionAlertWindowController::_updateCurrentDetailLevel()
{
    qint64 level = qint64(preference(FWRuleDetailLevel).toULongLong());
    if (level == 2 && m_connectionAttempt && m_connectionAttempt->protocol() != 6 && m_connectionAttempt->protocol() != 17)
        level = 3;
    if (m_showFullAlertDetails)
        level = 1;
    m_currentDetailLevel = level;
    if (m_connectionAttempt)
        P::setDetailLevel(*m_connectionAttempt, level);
}

void FWAConnectionAlertWindowController::updateScopeCellTitles()
{
    if (!m_connectionAttempt || !m_buttonMatrixFullDetails)
        return;
    FWConnectionAttempt& attempt = *m_connectionAttempt;
    // The host part is the "_domainNames" token: it opens the domain menu, or only selects its cell.
    const QString hostTitle = P::hostTitle(attempt);
    const QString portTitle = P::portTitle(attempt);
    const QString hostPortTitle = P::hostPortTitle(attempt);
    const QString any = QVLocalizedString(QStringLiteral("_anyConnectionTitle"));
    const QHash<long, QString> titles{{0, any}, {1, portTitle}, {2, hostTitle}, {3, hostPortTitle}};
    for (const auto& matrix : {m_buttonMatrixFullDetails, m_buttonMatrixLimitedDetails})
        for (const auto& cell : matrix->cells())
            cell->setTitle(titles.value(cell->tag()));
}

void FWAConnectionAlertWindowController::_updateAlertWindowLayout()
{
    _updateCurrentDetailLevel();
    NS::Ref<NS::Matrix> chosen = m_buttonMatrix;
    if (m_currentDetailLevel == 1 || m_currentDetailLevel == 2)
        chosen = m_buttonMatrixFullDetails;
    else if (m_currentDetailLevel == 3)
        chosen = m_buttonMatrixLimitedDetails;
    if (chosen != m_buttonMatrix) {
        const double difference = chosen->frame().size.height - m_buttonMatrix->frame().size.height;
        m_buttonMatrix->setHidden(true);
        m_buttonMatrix = chosen;
        m_buttonMatrix->setHidden(false);
        const NS::Rect frame = m_panel->frame();
        placeWindow(frame.size.height + difference, frame.size.width, false);
    }
    updateScopeCellTitles();
    qint64 tag = m_restrictionTag;
    if (m_currentDetailLevel == 3 && (tag == 1 || tag == 3))
        tag = 2;
    setRestrictionTag(tag);
}

void FWAConnectionAlertWindowController::_setShowsDetails(bool show, bool animate)
{
    m_shouldSwitchSelectedOptionOnProcessTermination = false;
    m_showsDetails = show;
    if (m_detailsDisclosureButton)
        m_detailsDisclosureButton->setTitle(detailsButtonTitle());
    _updateAlertWindowLayout();
    _updateHeaderTextWithAnimation(animate);
}

void FWAConnectionAlertWindowController::toggleDetails(const NS::ObjectRef&)
{
    m_showFullAlertDetails = !m_showFullAlertDetails;
    _setShowsDetails(!m_showsDetails, true);
}

QString FWAConnectionAlertWindowController::detailsButtonTitle() const
{
    return QVLocalizedString(m_showsDetails ? QStringLiteral("Hide Details") : QStringLiteral("Show Details"));
}

// --- the disclosure button ----------------------------------------------------------------------------------------

void FWAConnectionAlertWindowController::_updateTrackingRect()
{
    if (!m_headerView)
        return;
    if (m_headerViewTrackingArea)
        m_headerView->removeTrackingArea(m_headerViewTrackingArea);
    m_headerViewTrackingArea = NS::make<NS::TrackingArea>(
        m_headerView->bounds(), NS::TrackingMouseEnteredAndExited | NS::TrackingActiveAlways,
        std::static_pointer_cast<NS::Responder>(self()));
    m_headerView->addTrackingArea(m_headerViewTrackingArea);
}

void FWAConnectionAlertWindowController::_setDetailsDisclosureButtonVisibile(bool visible, bool animate)
{
    if (animate)
        NS::ViewAnimator(m_detailsDisclosureButton).setAlphaValue(visible ? 1 : 0);
    else
        m_detailsDisclosureButton->setAlphaValue(visible ? 1 : 0);
}

void FWAConnectionAlertWindowController::_updateDetailsDisclosureButtonVisibilityWithAnimation(bool animate)
{
    const NS::Point mouse = m_panel->convertPointFromScreen(NS::Event::mouseLocation());
    const NS::Point inHeader = m_headerView->convertPointFromView(mouse, nullptr);
    _setDetailsDisclosureButtonVisibile(m_headerView->mouseInRect(inHeader, m_headerView->bounds()), animate);
}

void FWAConnectionAlertWindowController::mouseEntered(const NS::Ref<NS::Event>&)
{
    _setDetailsDisclosureButtonVisibile(true, true);
}

void FWAConnectionAlertWindowController::mouseExited(const NS::Ref<NS::Event>&)
{
    _setDetailsDisclosureButtonVisibile(false, true);
}

void FWAConnectionAlertWindowController::windowDidResize()
{
    layoutContent(); // an animated resize ends after the frame was asked for
    _updateTrackingRect();
    _updateDetailsDisclosureButtonVisibilityWithAnimation(true);
}

// --- showing an attempt -------------------------------------------------------------------------------------------

void FWAConnectionAlertWindowController::setConnectionAttempt(const FWConnectionAttemptRef& attempt)
{
    window();
    m_showFullAlertDetails = false;
    NS::cancelPreviousPerformRequests(this, &FWAConnectionAlertWindowController::_updateHeaderTextWithAnimation, QVariant(true));
    observeConnectionAttempt(false);
    m_connectionAttempt = attempt;
    _updateCurrentDetailLevel();
    observeConnectionAttempt(true);
    // The panel draws no title bar, but the taskbar and the window switcher name it: the program that asks.
    if (m_connectionAttempt)
        m_panel->setTitle(P::processAndViaName(*m_connectionAttempt) + QStringLiteral(" \u2014 Ferrowall"));
    _updateImageViewForTermination();
    _updateHeaderTextWithAnimation(false);
    m_didHandleProcessTermination = false;
    m_didHandleParentProcessTermination = false;
    _updateDomainNameMenus();
    _updateAlertWindowLayout();
}

void FWAConnectionAlertWindowController::runForConnectionAttempt(const FWConnectionAttemptRef& attempt)
{
    setConnectionAttempt(attempt);
    _setShowsDetails(false, false);
    showAlertWindow();
    m_shouldSwitchSelectedOptionOnProcessTermination = true;
}

void FWAConnectionAlertWindowController::showAlertWindow()
{
    window();
    if (m_panel->isVisible()) {
        m_panel->orderFront(nullptr);
        return;
    }
    _setupEventMonitors();
    m_popover->setPopoverWindowCanBecomeKeyWindow(!FWAStubbornPanel::isOSXSetupAssistantActive());
    // A delay below 5 s would give a negative countdown: it is read as at least 5 s.
    m_secondsUntilAutoConfirm = std::max<qint64>(5, preference(FWAutoConfirmationDelay).toLongLong());
    setShowsAutoConfirmTimer(false);
    if (boolPreference(FWConfirmAutomatically))
        NS::performSelector(this, &FWAConnectionAlertWindowController::_showAutoConfirmTimer, QVariant(), AutoConfirmStartDelay);
    setRestrictionTag(m_currentDetailLevel == 3 ? 2 : 3);
    m_panel->setInitialFirstResponder(nullptr);
    m_panel->makeFirstResponder(nullptr);
    NS::WindowController::showWindow(nullptr);
    _updateDetailsDisclosureButtonVisibilityWithAnimation(false);
    observePreferences(true);
}

void FWAConnectionAlertWindowController::observePreferences(bool on)
{
    // ConfirmWithReturnKey is read whenever the buttons are updated; while shown, a change updates them.
    if (on == m_observingReturnKey || !m_usesSharedDefaults)
        return;
    m_observingReturnKey = on;
    if (on)
        FWUserDefaults::sharedInstance()->addObserver(this, FWConfirmWithReturnKey);
    else
        FWUserDefaults::sharedInstance()->removeObserver(this, FWConfirmWithReturnKey);
}

// The header text follows the attempt: a reverse name found, a user name looked up, another host name or
// detail level chosen. Changes are gathered into one update on the next turn of the run loop.
void FWAConnectionAlertWindowController::observeConnectionAttempt(bool on)
{
    if (on == m_observingAttempt || !m_connectionAttempt)
        return;
    m_observingAttempt = on;
    if (on)
        m_connectionAttempt->addObserver(this, DetailedHeaderTextKey);
    else
        m_connectionAttempt->removeObserver(this, DetailedHeaderTextKey);
}

void FWAConnectionAlertWindowController::observeValueForKeyPath(const QString& keyPath, NS::Object* object,
                                                                const QVariantMap&, void*)
{
    if (keyPath == DetailedHeaderTextKey && m_connectionAttempt && object == m_connectionAttempt.get()) {
        NS::cancelPreviousPerformRequests(this, &FWAConnectionAlertWindowController::_updateHeaderTextWithAnimation, QVariant(true));
        NS::performSelector(this, &FWAConnectionAlertWindowController::_updateHeaderTextWithAnimation, QVariant(true), 0);
        return;
    }
    if (keyPath == FWConfirmWithReturnKey)
        _updateButtons();
}

void FWAConnectionAlertWindowController::_hideWindow()
{
    if (m_panel)
        m_panel->orderOut(nullptr);
    _removeEventMonitors();
    observePreferences(false);
}

// --- the end of the process ---------------------------------------------------------------------------------------

void FWAConnectionAlertWindowController::_updateImageViewForTermination()
{
    if (!m_connectionAttempt)
        return;
    FWConnectionAttempt& attempt = *m_connectionAttempt;
    auto icon = P::processIcon(attempt);
    const bool ended = P::isParentProcessTerminated(attempt);
    m_processIconImageView->setIcon(ended ? FWAGreyedProcessIcon(icon) : icon);
    m_processTerminatedImageView->setHidden(!ended);
}

void FWAConnectionAlertWindowController::_adjustPanelDueToProcessTermination()
{
    const auto shortest = _shortestLifetimeOptionForCustomTemporaryOption();
    for (size_t i = 0; i < m_segments.size(); ++i) {
        const long s = long(i);
        const Segment& segment = m_segments[i];
        if (!segment.menu) {
            m_ruleLifetimeSegments->setEnabled(segment.option && !segment.option->disableOnProcessTermination() &&
                                                   segment.option->enabled(), s);
            continue;
        }
        bool anyEnabled = false, checkedDisabled = false;
        for (const auto& item : segment.menu->itemArray()) {
            if (item->isSeparatorItem())
                continue;
            const auto option = optionOfItem(item);
            const bool enabled = option && !option->disableOnProcessTermination() && option->enabled();
            item->setEnabled(enabled);
            anyEnabled |= enabled;
            if (!enabled && item->state() == NS::ControlStateValueOn)
                checkedDisabled = true;
        }
        m_ruleLifetimeSegments->setEnabled(anyEnabled, s);
        if (checkedDisabled && shortest) {
            _selectMenuItemForRepresentedObject(shortest, segment.menu);
            setSegmentLabel(s, shortest->title());
        }
        sizeSegmentsToFit();
    }
    const auto selected = m_selectedOption.lock();
    const bool untilQuit = selected && selected->tag() == FWARuleLifetimeOptionTagTemporary &&
                           selected->temporaryLifetimeOption() == FWATemporaryLifetimeOptionUntilQuit;
    if ((untilQuit || m_shouldSwitchSelectedOptionOnProcessTermination) && shortest) {
        _setSelectedOption(shortest);
        _selectLifetimeOption(shortest);
    }
    _updateButtons();
    _updateHeaderTextWithAnimation(false);
    if (m_showsAutoConfirmTimer && m_timerController && m_popover->isShown()) {
        // The countdown now presses Cancel: its popover moves there.
        m_popover->setAnimates(false);
        m_popover->showRelativeToRect(NS::NSInsetRect(m_cancelButton->bounds(), 0, 3), m_cancelButton, QVMaxYEdge);
        m_popover->setAnimates(true);
    }
}

void FWAConnectionAlertWindowController::connectionAlertPanelWatchdog(FWAConnectionAlertPanel*)
{
    if (!m_connectionAttempt)
        return;
    FWConnectionAttempt& attempt = *m_connectionAttempt;
    if (!m_didHandleParentProcessTermination && P::isParentProcessTerminated(attempt)) {
        _updateImageViewForTermination();
        m_didHandleParentProcessTermination = true;
    }
    if (!m_didHandleProcessTermination && P::isRequestingProcessTerminated(attempt)) {
        _adjustPanelDueToProcessTermination();
        m_didHandleProcessTermination = true;
    }
    if (P::isRequestingProcessTerminated(attempt))
        _updateButtons();
    checkFullScreenConfirmation();
}

// --- full screen --------------------------------------------------------------------------------------------------

void FWAConnectionAlertWindowController::checkFullScreenConfirmation()
{
    if (!m_connectionAttempt || !m_panel->isVisible())
        return;
    if (!m_environment.isMainDisplayCaptured || !m_environment.isMainDisplayCaptured())
        return;
    const QString bundle = m_environment.frontProcessBundlePath ? m_environment.frontProcessBundlePath() : QString();
    if (!pathIsInside(m_connectionAttempt->processPath(), bundle))
        return;
    const bool allow = _autoConfirmAllowsConnection();
    _confirmWithReplyType(FWAConnectionAlertReplyTypeFullScreenAutoConfirm,
                          allow ? FWAConnectionAlertActionAllow : FWAConnectionAlertActionDeny);
    _provideSpokenFeedback(allow);
}

void FWAConnectionAlertWindowController::_showFullScreenSuggestionsInFWCWhenDisplayIsNotCaptured()
{
    if (m_environment.isMainDisplayCaptured && m_environment.isMainDisplayCaptured()) {
        NS::performSelector(this, &FWAConnectionAlertWindowController::_showFullScreenSuggestionsInFWCWhenDisplayIsNotCaptured,
                            QVariant(), FullScreenSuggestionPollInterval);
        return;
    }
    m_environment.openConfigurationURL(QStringLiteral("show-rules?filter=suggestedFullScreenApp&showDisabled=YES"));
}

void FWAConnectionAlertWindowController::_provideSpokenFeedback(bool allowed)
{
    if (m_speechSynthesizer || !m_environment.speech || !m_connectionAttempt)
        return;
    QString language;
    const QString voice = FWSpeechLanguageAndVoice(*m_environment.speech, &language);
    const QString name = P::processAndViaName(*m_connectionAttempt);
    auto synthesizer = m_environment.speech->makeSynthesizer(voice);
    if (!synthesizer)
        return;
    m_speechSynthesizer = synthesizer;
    std::weak_ptr<FWAConnectionAlertWindowController> weak =
        std::static_pointer_cast<FWAConnectionAlertWindowController>(self());
    FWASpeechSynthesizer* raw = synthesizer.get();
    synthesizer->setDidFinishSpeakingHandler([weak, raw](bool) {
        if (auto me = weak.lock(); me && me->m_speechSynthesizer.get() == raw)
            me->m_speechSynthesizer.reset();
    });
    if (!synthesizer->startSpeaking(FWSpokenFeedbackSentence(language, name, allowed)))
        m_speechSynthesizer.reset();
}

// --- answering ----------------------------------------------------------------------------------------------------

void FWAConnectionAlertWindowController::allowButtonClicked(const NS::ObjectRef&)
{
    _confirmWithReplyType(FWAConnectionAlertReplyTypeUser, FWAConnectionAlertActionAllow);
}

void FWAConnectionAlertWindowController::denyButtonClicked(const NS::ObjectRef&)
{
    _confirmWithReplyType(FWAConnectionAlertReplyTypeUser, FWAConnectionAlertActionDeny);
}

void FWAConnectionAlertWindowController::cancelButtonClicked(const NS::ObjectRef&)
{
    _confirmWithReplyType(FWAConnectionAlertReplyTypeUser, FWAConnectionAlertActionCancel);
}

void FWAConnectionAlertWindowController::_confirmWithReplyType(qint64 replyType, qint64 ruleAction)
{
    if (!m_connectionAttempt)
        return;
    FWARuleLifetimeOptionRef lifetime;
    if (ruleAction == FWAConnectionAlertActionCancel)
        lifetime = _lifetimeOptionForTemporaryOption(FWATemporaryLifetimeOptionOnce);
    else if (replyType == FWAConnectionAlertReplyTypeUser)
        lifetime = _selectedLifetimeOption();
    else
        lifetime = FWARuleLifetimeOption::untilQuitOption();
    if (ruleAction != FWAConnectionAlertActionCancel) {
        if (replyType == FWAConnectionAlertReplyTypeAutoConfirmTimeout && m_environment.presentNotification) {
            FWAUserNotificationRequest note;
            note.title = QVLocalizedString(ruleAction == FWAConnectionAlertActionAllow
                                               ? QStringLiteral("_connectionAlertTimeoutAllowedMessageText")
                                               : QStringLiteral("_connectionAlertTimeoutDeniedMessageText"));
            note.subtitle = QVLocalizedString(QStringLiteral("_connectionAlertTimeoutInformativeText"));
            note.informativeText = NS::format("%@ → %@", P::processAndViaName(*m_connectionAttempt),
                                              hostNameOrAddress(*m_connectionAttempt));
            note.userInfo = {{QStringLiteral("filter"), QStringLiteral("suggestedAlertTimeout")}};
            m_environment.presentNotification(note);
        } else if (replyType == FWAConnectionAlertReplyTypeFullScreenAutoConfirm) {
            _showFullScreenSuggestionsInFWCWhenDisplayIsNotCaptured();
        }
    }
    const qint64 scope = (m_restrictionTag >= 1 && m_restrictionTag <= 3) ? m_restrictionTag : 0;
    const auto reply = FWAConnectionAlertReply::initWithAction(ruleAction, lifetime, scope, replyType);
    setShowsAutoConfirmTimer(false);
    _clearPopover();
    _hideWindow();
    const auto attempt = m_connectionAttempt;
    if (m_replyHandler)
        m_replyHandler(reply, attempt);
}

void FWAConnectionAlertWindowController::connectionAttemptDidBecomeObsolete()
{
    setShowsAutoConfirmTimer(false);
    _clearPopover();
    _hideWindow();
    if (m_replyHandler)
        m_replyHandler(nullptr, m_connectionAttempt);
}

// --- help popover -------------------------------------------------------------------------------------------------

void FWAConnectionAlertWindowController::help(const NS::ObjectRef&)
{
    if (helpPopoverIsShown()) {
        closeHelpPopover();
        _updateButtons();
        return;
    }
    if (m_popover->isShown()) {
        m_popover->performClose(nullptr);
        return;
    }
    if (!m_environment.help.show || !m_connectionAttempt)
        return;
    m_helpShown = true;
    m_environment.help.show(m_connectionAttempt, m_popover, m_helpButton);
    _updateButtons();
}

void FWAConnectionAlertWindowController::_clearPopover()
{
    if (m_helpShown) {
        if (helpWantsKeyboardFocus() && m_environment.help.detach &&
            m_environment.help.detach(m_popover, 50.0 * (m_detachedPopoverWindows + 1))) {
            ++m_detachedPopoverWindows;
            // The detached help lives on in its own window; the alert takes a fresh popover.
            setPopover(NS::make<QVPopover>());
        } else if (m_environment.help.close) {
            m_environment.help.close();
        } else if (m_popover->isShown()) {
            m_popover->close();
        }
    }
    m_helpShown = false;
}

void FWAConnectionAlertWindowController::detachedPopoverWindowWillClose()
{
    if (m_detachedPopoverWindows > 0)
        --m_detachedPopoverWindows;
}

// --- automatic confirmation ---------------------------------------------------------------------------------------

void FWAConnectionAlertWindowController::_setupEventMonitors()
{
    auto app = NS::Application::sharedApplicationIfExists();
    if (!app || m_localEventMonitor)
        return;
    const NS::EventMask activity = NS::EventMaskBits::LeftMouseDown | NS::EventMaskBits::RightMouseDown | NS::eventMaskFromType(NS::EventType::OtherMouseDown) |
                                   NS::EventMaskBits::MouseMoved | NS::EventMaskBits::FlagsChanged;
    std::weak_ptr<FWAConnectionAlertWindowController> weak =
        std::static_pointer_cast<FWAConnectionAlertWindowController>(self());
    m_globalEventMonitor = app->addGlobalMonitorForEventsMatchingMask(activity, [weak](const NS::Ref<NS::Event>&) {
        if (auto me = weak.lock())
            me->setShowsAutoConfirmTimer(false);
    });
    m_localEventMonitor = app->addLocalMonitorForEventsMatchingMask(activity | NS::EventMaskBits::KeyDown, [weak](const NS::Ref<NS::Event>& event) {
        if (auto me = weak.lock())
            me->setShowsAutoConfirmTimer(false);
        return event;
    });
}

void FWAConnectionAlertWindowController::_removeEventMonitors()
{
    auto app = NS::Application::sharedApplicationIfExists();
    if (app && m_localEventMonitor)
        app->removeMonitor(m_localEventMonitor);
    if (app && m_globalEventMonitor)
        app->removeMonitor(m_globalEventMonitor);
    m_localEventMonitor = m_globalEventMonitor = 0;
}

bool FWAConnectionAlertWindowController::_autoConfirmAllowsConnection() const
{
    return boolPreference(FWConfirmAutomatically) && preference(FWAutoConfirmationAction).toLongLong() == 1;
}

NS::Ref<FWAConnectionAlertButton> FWAConnectionAlertWindowController::_buttonForAutoConfirmPopover() const
{
    if (m_connectionAttempt && P::isRequestingProcessTerminated(*m_connectionAttempt))
        return m_cancelButton;
    return _autoConfirmAllowsConnection() ? m_allowButton : m_denyButton;
}

void FWAConnectionAlertWindowController::_showAutoConfirmTimer()
{
    if (m_panel && m_panel->isVisible())
        setShowsAutoConfirmTimer(true);
}

void FWAConnectionAlertWindowController::setShowsAutoConfirmTimer(bool on)
{
    NS::cancelPreviousPerformRequests(this, &FWAConnectionAlertWindowController::_showAutoConfirmTimer, QVariant());
    if (on == m_showsAutoConfirmTimer)
        return;
    m_showsAutoConfirmTimer = on;
    if (on) {
        if (!m_timerController) {
            m_timerController = NS::make<FWATimerController>();
            m_timerController->setDelegate(std::static_pointer_cast<FWAConnectionAlertWindowController>(self()));
        }
        m_helpShown = false;
        const qint64 seconds = std::max<qint64>(0, m_secondsUntilAutoConfirm - qint64(AutoConfirmStartDelay));
        m_timerController->startTimerWithDuration(unsigned(seconds), _buttonForAutoConfirmPopover(), m_popover);
    } else if (m_timerController) {
        m_timerController->stopTimer();
        m_timerController.reset();
    }
}

void FWAConnectionAlertWindowController::timerDidFire(FWATimerController* timer)
{
    if (!m_showsAutoConfirmTimer || timer != m_timerController.get())
        return;
    m_timerController.reset();
    m_showsAutoConfirmTimer = false;
    auto button = _buttonForAutoConfirmPopover();
    m_selectorCache = button->action();
    button->setAction(QStringLiteral("_resetButtonTargetAndPerformAlertTimeout:"));
    button->performClick(nullptr);
}

void FWAConnectionAlertWindowController::_resetButtonTargetAndPerformAlertTimeout(const NS::ObjectRef& sender)
{
    if (auto button = std::dynamic_pointer_cast<NS::Button>(sender))
        button->setAction(m_selectorCache);
    else
        _buttonForAutoConfirmPopover()->setAction(m_selectorCache);
    qint64 action = FWAConnectionAlertActionDeny;
    if (m_connectionAttempt && P::isRequestingProcessTerminated(*m_connectionAttempt))
        action = FWAConnectionAlertActionCancel;
    else if (_autoConfirmAllowsConnection())
        action = FWAConnectionAlertActionAllow;
    _confirmWithReplyType(FWAConnectionAlertReplyTypeAutoConfirmTimeout, action);
}
