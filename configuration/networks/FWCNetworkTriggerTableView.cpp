#include "FWCNetworkTriggerTableView.h"

#include "QVDateFormatter.h"
#include "QVLocalizedString.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Gradient.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "appkit/Window.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Format.h"
#include "foundation/Perform.h"

#include <QFontMetricsF>

NS_DEFINE_CLASS(FWCNetworkTriggerTextFieldCell, 0)
NS_DEFINE_CLASS(FWCNetworkTriggerCell, 0)
NS_DEFINE_CLASS(FWCNetworkTriggerTableView, 0)

namespace {

const QString PopoverTable = QStringLiteral("ProfilePopoverView");
constexpr double NameFontSize = 13;
constexpr double DetailFontSize = 11;

QVariantMap stringAttributes(double size)
{
    auto style = NS::make<NS::MutableParagraphStyle>();
    style->setLineBreakMode(NS::LineBreakMode::ByTruncatingTail);
    return {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(size))},
            {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::controlTextColor())},
            {NS::ParagraphStyleAttributeName, NS::wrap(style)}};
}

double lineHeight(double size) { return QFontMetricsF(NS::Font::systemFontOfSize(size)->qfont()).height(); }

QVDateFormatter& lastJoinedFormatter()
{
    static const NS::Ref<QVDateFormatter> formatter = [] {
        auto f = NS::make<QVDateFormatter>();
        f->setDateStyle(QVDateFormatter::MediumStyle);
        f->setTimeStyle(QVDateFormatter::ShortStyle);
        f->setDoesRelativeDateFormatting(true);
        return f;
    }();
    return *formatter;
}

} // namespace

// --- name cell -------------------------------------------------------------------------------------------------

FWCNetworkTriggerTextFieldCell::FWCNetworkTriggerTextFieldCell()
{
    setDrawsBackground(true);
    setBackgroundColor(NS::Color::clearColor());
    setEditable(true);
    setLineBreakMode(NS::LineBreakMode::ByTruncatingTail);
    setFont(NS::Font::systemFontOfSize(NameFontSize));
}

NS::Rect FWCNetworkTriggerTextFieldCell::editingBackgroundRect(const NS::Rect& frame)
{
    return NS::Rect{{frame.origin.x - 2, frame.origin.y - 2}, {frame.size.width + 3, frame.size.height + 4}};
}

void FWCNetworkTriggerTextFieldCell::drawForEditingWithFrame(const NS::Rect& frame)
{
    NS::GraphicsContext::saveGraphicsState();
    NS::Color::windowBackgroundColor()->set();
    NS::BezierPath::fillRect(editingBackgroundRect(frame));
    NS::GraphicsContext::restoreGraphicsState();
}

// --- row cell --------------------------------------------------------------------------------------------------

FWCNetworkTriggerCell::FWCNetworkTriggerCell() { commonInit(); }

FWCNetworkTriggerCell::FWCNetworkTriggerCell(const FWCNetworkTriggerCell& other)
    : QVTextAndButtonCell(other), m_isCurrentNetwork(other.m_isCurrentNetwork), m_isBeingDragged(other.m_isBeingDragged)
{
    // A copy edits and draws its own name.
    m_nameCell = std::static_pointer_cast<FWCNetworkTriggerTextFieldCell>(other.m_nameCell->copy());
}

void FWCNetworkTriggerCell::commonInit()
{
    // This cell draws everything itself.
    setDrawsButtonCells(false);
    setDrawsText(false);
    // The name is edited in place (a double click on the row), in the name's font.
    setEditable(true);
    setFont(NS::Font::systemFontOfSize(NameFontSize));
    m_nameCell = NS::make<FWCNetworkTriggerTextFieldCell>();
    setButtonCellFactory([] { return NS::make<QVHighlightingButtonCell>(); });
    const struct {
        long tag;
        const char* image;
        const char* pressed;
    } buttons[] = {{ForgetButtonTag, "RoundDeleteButton", "RoundDeleteButtonPressed"},
                   {InfoButtonTag, "RoundNextButton", "RoundNextButtonPressed"}};
    for (const auto& b : buttons) {
        auto button = addButtonCellWithTag(b.tag);
        button->setBezeled(false);
        button->setBordered(false);
        button->setImage(NS::Image::imageNamed(QString::fromLatin1(b.image)));
        button->setAlternateImage(NS::Image::imageNamed(QString::fromLatin1(b.pressed)));
    }
}

void FWCNetworkTriggerCell::setObjectValue(const QVariant& value)
{
    QVTextAndButtonCell::setObjectValue(value);
    if (auto trigger = NS::unwrap<FWCNetworkTrigger>(value))
        m_nameCell->setStringValue(trigger->displayName());
}

QString FWCNetworkTriggerCell::stringValue() const
{
    // A name typed into the editor stands as the value until the table hands it on.
    const QVariant value = objectValue();
    return value.typeId() == QMetaType::QString ? value.toString() : m_nameCell->stringValue();
}

NS::Rect FWCNetworkTriggerCell::titleRectForBounds(const NS::Rect& cellFrame) const
{
    return nameFrame(cellFrame, nameHeight(), m_isCurrentNetwork);
}

NS::Ref<FWCNetworkTrigger> FWCNetworkTriggerCell::networkTrigger() const { return NS::unwrap<FWCNetworkTrigger>(objectValue()); }

QString FWCNetworkTriggerCell::forgetNetworkAction() const { return buttonCellForTag(ForgetButtonTag)->action(); }
void FWCNetworkTriggerCell::setForgetNetworkAction(const QString& action) { buttonCellForTag(ForgetButtonTag)->setAction(action); }
QString FWCNetworkTriggerCell::infoAction() const { return buttonCellForTag(InfoButtonTag)->action(); }
void FWCNetworkTriggerCell::setInfoAction(const QString& action) { buttonCellForTag(InfoButtonTag)->setAction(action); }

QString FWCNetworkTriggerCell::lastTriggeredString() const
{
    const auto trigger = networkTrigger();
    const QVariant date = trigger ? trigger->lastTriggered() : QVariant();
    if (!date.canConvert<NS::Date>() || !date.isValid())
        return QVLocalizedStringFromTable(QStringLiteral("Never joined"), PopoverTable);
    return NS::format(QVLocalizedStringFromTable(QStringLiteral("Last joined: %@"), PopoverTable),
                      lastJoinedFormatter().stringFromDate(date.value<NS::Date>()));
}

NS::Rect FWCNetworkTriggerCell::forgetButtonFrame(const NS::Rect& f)
{
    return {{f.origin.x + 9, f.origin.y + f.size.height / 2 - 7.5}, {15, 15}};
}

NS::Rect FWCNetworkTriggerCell::infoButtonFrame(const NS::Rect& f)
{
    return {{f.origin.x + f.size.width - 24, f.origin.y + f.size.height / 2 - 7.5}, {15, 15}};
}

NS::Rect FWCNetworkTriggerCell::iconFrame(const NS::Rect& f) { return {{f.origin.x + 33, f.origin.y + 6}, {32, 32}}; }

NS::Rect FWCNetworkTriggerCell::nameFrame(const NS::Rect& f, double nameHeight, bool currentNetwork)
{
    // The current network's compass sits before the name, which moves right to make room.
    const double shift = currentNetwork ? 15 : 0;
    return {{70 + shift, f.origin.y + 6}, {f.size.width - 103 - shift, nameHeight}};
}

NS::Rect FWCNetworkTriggerCell::compassFrame(const NS::Rect& name)
{
    return {{name.origin.x - 13, name.origin.y + (name.size.height - 10) / 2 + 1}, {10, 10}};
}

NS::Rect FWCNetworkTriggerCell::lastJoinedFrame(const NS::Rect& f, double nameHeight)
{
    return {{72, f.origin.y + nameHeight + 8}, {f.size.width - 105, f.size.height - nameHeight - 13}};
}

double FWCNetworkTriggerCell::nameHeight() const { return lineHeight(NameFontSize); }

NS::Rect FWCNetworkTriggerCell::frameForButtonCell(NS::ButtonCell& button, const NS::Rect& cellFrame)
{
    switch (button.tag()) {
    case ForgetButtonTag: return forgetButtonFrame(cellFrame);
    case InfoButtonTag: return infoButtonFrame(cellFrame);
    default: return NS::ZeroRect;
    }
}

unsigned FWCNetworkTriggerCell::hitTestForEvent(const NS::Ref<NS::Event>& event, const NS::Rect& cellFrame,
                                                NS::View* controlView)
{
    if (event && event->type() == NS::EventType::LeftMouseUp && controlView) {
        const NS::Point p = controlView->convertPointFromView(event->locationInWindow(), nullptr);
        const NS::Rect name = nameFrame(cellFrame, nameHeight(), m_isCurrentNetwork);
        if (NS::NSPointInRect(p, name))
            return m_nameCell->hitTestForEvent(event, name, controlView);
    }
    return QVTextAndButtonCell::hitTestForEvent(event, cellFrame, controlView);
}

void FWCNetworkTriggerCell::drawForEditingWithFrame(const NS::Rect& cellFrame)
{
    m_nameCell->drawForEditingWithFrame(nameFrame(cellFrame, nameHeight(), m_isCurrentNetwork));
}

void FWCNetworkTriggerCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    m_nameCell->setControlView(controlView);
    const double height = nameHeight();
    const NS::Rect name = nameFrame(cellFrame, height, m_isCurrentNetwork);
    const NS::Rect detail = lastJoinedFrame(cellFrame, height);
    const QString lastJoined = lastTriggeredString();
    const QVariantMap detailAttributes = stringAttributes(DetailFontSize);
    if (m_isBeingDragged) {
        const NS::Rect plainName = nameFrame(cellFrame, height, false);
        double widest = std::max(m_nameCell->cellSize().width,
                                 NS::stringBoundingRect(lastJoined, {1e6, 1e6}, 0, detailAttributes).size.width);
        widest = std::min(widest, plainName.size.width - 9);
        const double width = widest + 55 + (m_isCurrentNetwork ? 15 : 0);
        NS::Color::colorWithCalibratedWhite(0.9, 1)->set();
        NS::BezierPath::bezierPathWithRoundedRect({{cellFrame.origin.x + 28.5, cellFrame.origin.y}, {width, 44}}, 5, 5)->fill();
    }
    if (const auto trigger = networkTrigger())
        if (const NS::Ref<NS::Image> image = trigger->interfaceImage()) // none for a kind of network without a picture
            image->drawInRect(iconFrame(cellFrame));
    m_nameCell->drawWithFrame(name, controlView);
    if (m_isCurrentNetwork)
        if (auto compass = NS::Image::imageNamed(QStringLiteral("Compass")))
            compass->drawInRect(compassFrame(name));
    NS::drawStringInRect(lastJoined, detail, detailAttributes);
    if (!m_isBeingDragged && QVHighlightingButtonCell::isMouseInRect(cellFrame, controlView)) {
        for (long tag : {ForgetButtonTag, InfoButtonTag})
            if (auto button = buttonCellForTag(tag))
                button->drawWithFrame(frameForButtonCell(*button, cellFrame), controlView);
    }
}

// --- table -----------------------------------------------------------------------------------------------------

FWCNetworkTriggerTableView::FWCNetworkTriggerTableView(const NS::Rect& frame) : QVMouseTrackingTableView(frame)
{
    setGridColor(NS::Color::clearColor());
    setBackgroundColor(NS::Color::clearColor());
}

FWCNetworkTriggerTableView::~FWCNetworkTriggerTableView() { NS::cancelPreviousPerformRequests(this); }

FWCNetworkTriggerTableViewDelegate* FWCNetworkTriggerTableView::triggerDelegate() const
{
    return dynamic_cast<FWCNetworkTriggerTableViewDelegate*>(tableDelegate());
}

void FWCNetworkTriggerTableView::keyDown(const NS::Ref<NS::Event>& event)
{
    if (auto delegate = triggerDelegate())
        if (delegate->didProcessKeyDownEvent(this, event).value_or(false))
            return;
    QVMouseTrackingTableView::keyDown(event);
}

void FWCNetworkTriggerTableView::takeKeyboard()
{
    if (NS::Window* w = window()) {
        m_takesKeyboardFromOwner = true;
        w->makeFirstResponder(this);
        m_takesKeyboardFromOwner = false;
    }
}

void FWCNetworkTriggerTableView::textDidEndEditing(const NS::Notification& note)
{
    QVMouseTrackingTableView::textDidEndEditing(note);
    if (editedRow() < 0)
        takeKeyboard();
}

std::optional<bool> FWCNetworkTriggerTableView::textDoCommandBySelector(NS::Text* text, const QString& command)
{
    const bool editing = editedRow() >= 0;
    const auto handled = QVMouseTrackingTableView::textDoCommandBySelector(text, command);
    if (editing && editedRow() < 0) // Esc ended the edit
        takeKeyboard();
    return handled;
}

void FWCNetworkTriggerTableView::deleteAction()
{
    const QString del(QChar(0x7F));
    NS::Window* w = window();
    const NS::Point location = w ? w->mouseLocationOutsideOfEventStream() : NS::ZeroPoint;
    keyDown(NS::Event::keyEventWithType(NS::EventType::KeyDown, location, 0, NS::Clock::uptime(),
                                        w ? std::static_pointer_cast<NS::Window>(w->self()) : nullptr, del, del, false, 51));
}

void FWCNetworkTriggerTableView::highlightRow(long row)
{
    if (row == NotFound)
        return;
    m_highlightedRow = row;
    m_highlightTime = NS::Clock::now() + HighlightDuration;
    setNeedsDisplayInRect(rectOfRow(row));
}

double FWCNetworkTriggerTableView::highlightAlpha() const
{
    if (m_highlightedRow == NotFound)
        return 0;
    return std::max(0.0, (m_highlightTime - NS::Clock::now()) * 0.5);
}

void FWCNetworkTriggerTableView::drawBackgroundInClipRect(const NS::Rect&)
{
    // Transparent; only the fading outline.
    if (m_highlightedRow == NotFound)
        return;
    const double alpha = highlightAlpha();
    if (alpha <= 0) {
        m_highlightedRow = NotFound;
        m_highlightTime = 0;
        return;
    }
    const NS::Rect r = NS::NSInsetRect(rectOfRow(m_highlightedRow), 2, 2);
    auto path = NS::BezierPath::bezierPathWithRoundedRect(r, 5, 5);
    path->setLineWidth(2);
    NS::Color::alternateSelectedControlColor()->colorWithAlphaComponent(alpha)->setStroke();
    path->stroke();
    NS::performSelector(this, &FWCNetworkTriggerTableView::redrawForHighlight, QVariant(), 0.0);
}

void FWCNetworkTriggerTableView::redrawForHighlight() { setNeedsDisplay(true); }

std::vector<double> FWCNetworkTriggerTableView::separatorPositions(const NS::Rect& clip) const
{
    std::vector<double> out;
    const long n = numberOfRows();
    const double pitch = rowHeight() + intercellSpacing().height;
    const double halfSpacing = intercellSpacing().height / 2;
    const double bottom = clip.origin.y + clip.size.height;
    for (long k = 1; k < n; ++k) {
        const double y = k * pitch - halfSpacing;
        if (y >= bottom)
            break;
        if (y >= clip.origin.y)
            out.push_back(y);
    }
    return out;
}

double FWCNetworkTriggerTableView::separatorThickness() const
{
    const NS::Window* w = window();
    return (w && w->backingScaleFactor() > 1) ? 0.5 : 1.0;
}

void FWCNetworkTriggerTableView::drawGridInClipRect(const NS::Rect& clip)
{
    const auto positions = separatorPositions(clip);
    if (positions.empty())
        return;
    const double thickness = separatorThickness();
    // Each line fades out towards both ends.
    auto gradient = NS::Gradient::gradientWithColors({NS::Color::colorWithCalibratedWhite(0.7, 0), NS::Color::colorWithCalibratedWhite(0.7, 1),
                                                      NS::Color::colorWithCalibratedWhite(0.7, 0)});
    for (double y : positions)
        gradient->drawInRect({{clip.origin.x, y - thickness / 2}, {clip.size.width, thickness}}, 0);
}

void FWCNetworkTriggerTableView::drawRow(long row, const NS::Rect& clip)
{
    if (row == editedRow())
        if (auto cell = std::dynamic_pointer_cast<FWCNetworkTriggerCell>(preparedCellAtColumn(0, row)))
            cell->drawForEditingWithFrame(frameOfCellAtColumn(0, row));
    QVMouseTrackingTableView::drawRow(row, clip);
}

void FWCNetworkTriggerTableView::viewWillMoveToSuperview(NS::View* superview)
{
    if (!superview)
        NS::cancelPreviousPerformRequests(this);
    QVMouseTrackingTableView::viewWillMoveToSuperview(superview);
}

bool FWCNetworkTriggerTableView::handleMouseDownInCell(long column, long row, const NS::Point&, const NS::Ref<NS::Event>& event)
{
    const auto cell = preparedCellAtColumn(column, row);
    const NS::Rect frame = frameOfCellAtColumn(column, row);
    if (!cell || !(cell->hitTestForEvent(event, frame, this) & NS::CellHitTrackableArea))
        return false;
    selectRowIndexes(NS::IndexSet(quint64(row)), false);
    cell->trackMouse(event, frame, this, true); // the button sends its action when released over it
    return true;
}

NS::Rect FWCNetworkTriggerTableView::cellFrameInsideColumn(long, long row, const NS::Rect&) const
{
    NS::Rect r = rectOfRow(row);
    r.size.height -= intercellSpacing().height;
    return r;
}
