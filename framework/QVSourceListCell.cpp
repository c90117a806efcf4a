#include "QVSourceListCell.h"

#include "QVTableMouseTracking.h"

#include "appkit/Application.h"
#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "appkit/View.h"
#include "foundation/AttributedString.h"
#include "foundation/Exception.h"

#include <cmath>

using NS::Rect;
using NS::Ref;

NS_DEFINE_CLASS(QVTextAndButtonCell, 0)
NS_DEFINE_CLASS(QVHighlightingButtonCell, 0)
NS_DEFINE_CLASS(QVSourceListCell, 0)

namespace {
bool isZero(const Rect& r) { return r.origin.x == 0 && r.origin.y == 0 && r.size.width == 0 && r.size.height == 0; }
bool contains(const Rect& r, const NS::Point& p, bool flipped) { return NS::NSMouseInRect(p, r, flipped); }
NS::Point eventPoint(const Ref<NS::Event>& event, NS::View* view)
{
    return view ? view->convertPointFromView(event->locationInWindow(), nullptr) : event->locationInWindow();
}
} // namespace

// --- QVTextAndButtonCell -------------------------------------------------------------------------------------

QVTextAndButtonCell::QVTextAndButtonCell() = default;

QVTextAndButtonCell::QVTextAndButtonCell(const QString& text) { setStringValue(text); }

QVTextAndButtonCell::QVTextAndButtonCell(const QVTextAndButtonCell& other)
    : NS::TextFieldCell(other), m_factory(other.m_factory), m_frameCalculator(other.m_frameCalculator),
      m_drawsButtonCells(other.m_drawsButtonCells), m_drawsText(other.m_drawsText)
{
    for (const auto& [tag, button] : other.m_buttons)
        m_buttons[tag] = std::static_pointer_cast<NS::ButtonCell>(button->copy());
}

Ref<NS::ButtonCell> QVTextAndButtonCell::addButtonCellWithTag(long tag)
{
    auto button = m_factory ? m_factory() : NS::make<NS::ButtonCell>();
    button->setTag(tag);
    m_buttons[tag] = button;
    return button;
}

Ref<NS::ButtonCell> QVTextAndButtonCell::buttonCellForTag(long tag) const
{
    auto it = m_buttons.find(tag);
    return it == m_buttons.end() ? nullptr : it->second;
}

void QVTextAndButtonCell::removeButtonCellWithTag(long tag) { m_buttons.erase(tag); }

std::vector<Ref<NS::ButtonCell>> QVTextAndButtonCell::allButtonCells() const
{
    std::vector<Ref<NS::ButtonCell>> out;
    for (const auto& [tag, button] : m_buttons)
        out.push_back(button);
    return out;
}

void QVTextAndButtonCell::setTarget(const NS::ObjectRef& target)
{
    NS::TextFieldCell::setTarget(target);
    for (const auto& [tag, button] : m_buttons)
        button->setTarget(target);
}

Rect QVTextAndButtonCell::frameForButtonCell(NS::ButtonCell& button, const Rect& cellFrame)
{
    if (!m_frameCalculator)
        NS::Exception::raise(NS::GenericException,
                             QStringLiteral("frameForButtonCell:inCellFrame: must be overriden by subclasses or "
                                            "frameCalculator must be set."));
    return m_frameCalculator(button, cellFrame);
}

std::vector<Rect> QVTextAndButtonCell::mouseTrackingRectsForCellFrame(const Rect& cellFrame)
{
    std::vector<Rect> out;
    for (const auto& [tag, button] : std::map(m_buttons))
        out.push_back(frameForButtonCell(*button, cellFrame));
    return out;
}

void QVTextAndButtonCell::forEachButton(const Rect& cellFrame, const std::function<bool(NS::ButtonCell&, const Rect&)>& block)
{
    for (const auto& [tag, button] : std::map(m_buttons)) {
        const Rect frame = frameForButtonCell(*button, cellFrame);
        if (isZero(frame))
            continue;
        if (block(*button, frame))
            return;
    }
}

void QVTextAndButtonCell::drawWithFrame(const Rect& cellFrame, NS::View* controlView)
{
    if (m_drawsText)
        drawText(cellFrame, controlView);
    if (m_drawsButtonCells && !m_buttons.empty())
        forEachButton(cellFrame, [&](NS::ButtonCell& button, const Rect& frame) {
            button.drawWithFrame(frame, controlView);
            return false;
        });
}

unsigned QVTextAndButtonCell::hitTestForEvent(const Ref<NS::Event>& event, const Rect& cellFrame, NS::View* controlView)
{
    unsigned result = doesHitTestForButtonsOnly() ? NS::CellHitNone
                                                  : NS::TextFieldCell::hitTestForEvent(event, cellFrame, controlView);
    const NS::Point p = eventPoint(event, controlView);
    const bool flipped = controlView && controlView->isFlipped();
    forEachButton(cellFrame, [&](NS::ButtonCell& button, const Rect& frame) {
        if (!contains(frame, p, flipped))
            return false;
        result |= button.hitTestForEvent(event, frame, controlView);
        return true;
    });
    return result;
}

bool QVTextAndButtonCell::trackMouse(const Ref<NS::Event>& event, const Rect& cellFrame, NS::View* controlView, bool untilMouseUp)
{
    bool answer = false;
    const NS::Point p = eventPoint(event, controlView);
    const bool flipped = controlView && controlView->isFlipped();
    NS::ButtonCell* tracked = nullptr;
    forEachButton(cellFrame, [&](NS::ButtonCell& button, const Rect& frame) {
        if (!contains(frame, p, flipped))
            return false;
        answer = button.trackMouse(event, frame, controlView, untilMouseUp);
        tracked = &button;
        return true;
    });
    // The view that asked only knows this cell: the button released over sends its own action, from the view.
    if (answer && tracked && !tracked->action().isEmpty())
        NS::Application::sharedApplication()->sendAction(tracked->action(), tracked->target(),
                                                         controlView ? controlView->self() : self());
    return answer;
}

// --- QVHighlightingButtonCell -------------------------------------------------------------------------------

QVHighlightingButtonCell::QVHighlightingButtonCell()
{
    setImagePosition(NS::CellImagePosition::ImageOnly);
    setBordered(false);
}

NS::Size QVHighlightingButtonCell::imageSize() const
{
    if (auto i = image())
        return i->size();
    return m_mouseOverImage ? m_mouseOverImage->size() : NS::ZeroSize;
}

bool QVHighlightingButtonCell::isMouseInRect(const Rect& frame, NS::View* controlView)
{
    return QVCellIsMouseInRect(frame, controlView);
}

Ref<NS::Image> QVHighlightingButtonCell::imageToDraw(const Rect& frame, NS::View* controlView) const
{
    Ref<NS::Image> chosen;
    if (isMouseInRect(frame, controlView)) {
        auto app = NS::Application::sharedApplicationIfExists();
        auto event = app ? app->currentEvent() : nullptr;
        const bool pressed = event && (event->type() == NS::EventType::LeftMouseDown ||
                                       event->type() == NS::EventType::LeftMouseDragged);
        chosen = pressed ? (alternateImage() ? alternateImage() : m_mouseOverImage) : m_mouseOverImage;
    }
    return chosen ? chosen : image();
}

void QVHighlightingButtonCell::drawWithFrame(const Rect& cellFrame, NS::View* controlView)
{
    if (auto i = imageToDraw(cellFrame, controlView))
        drawImage(i, cellFrame, controlView);
}

unsigned QVHighlightingButtonCell::hitTestForEvent(const Ref<NS::Event>&, const Rect&, NS::View*)
{
    return image() || m_mouseOverImage ? NS::CellHitContentArea | NS::CellHitTrackableArea : NS::CellHitNone;
}

bool QVHighlightingButtonCell::trackMouse(const Ref<NS::Event>& event, const Rect& cellFrame, NS::View* controlView,
                                          bool untilMouseUp)
{
    setHighlighted(true);
    const bool answer = NS::ButtonCell::trackMouse(event, cellFrame, controlView, untilMouseUp);
    setHighlighted(false);
    return answer;
}

// --- QVSourceListCell ----------------------------------------------------------------------------------------

QVSourceListCell::QVSourceListCell() { commonInit(); }

QVSourceListCell::QVSourceListCell(const QString& text) : QVTextAndButtonCell(text) { commonInit(); }

void QVSourceListCell::commonInit()
{
    setButtonCellFactory([] { return NS::make<QVHighlightingButtonCell>(); });
    setDrawsText(true);
    setDrawsButtonCells(false);
    // A title longer than the sidebar ends in an ellipsis rather than being cut off mid-letter.
    setLineBreakMode(NS::LineBreakMode::TruncatingTail);
}

Ref<NS::Color> QVSourceListCell::defaultBadgeColor()
{
    return NS::Color::colorWithCalibratedRed(0.53, 0.58, 0.65, 1.0);
}

void QVSourceListCell::setSourceListCellType(QVSourceListCellType type)
{
    if (type == m_type)
        return;
    m_type = type;
    if (type == QVSourceListCellType::Button) {
        auto button = addButtonCellWithTag(0);
        button->setBordered(false);
        button->setBezeled(false);
    } else {
        removeButtonCellWithTag(0);
    }
}

Ref<QVHighlightingButtonCell> QVSourceListCell::buttonCell() const
{
    return std::dynamic_pointer_cast<QVHighlightingButtonCell>(buttonCellForTag(0));
}

Rect QVSourceListCell::imageRectForFrame(const Rect& f) const
{
    const Ref<NS::Image> effective = isHighlighted() && m_highlightedImage ? m_highlightedImage : m_image;
    if (!effective || !m_image)
        return NS::ZeroRect;
    const NS::Size size = m_image->size();
    return Rect{{f.origin.x + 5, std::round(f.origin.y + (f.size.height - size.height) / 2)}, size};
}

NS::AttributedString QVSourceListCell::badgeString() const
{
    auto paragraph = NS::make<NS::MutableParagraphStyle>();
    paragraph->setAlignment(NS::TextAlignment::Center);
    const QVariantMap attributes{
        {NS::FontAttributeName, NS::wrap(NS::Font::fontWithName(QStringLiteral("Helvetica-Bold"), font()->pointSize()))},
        {NS::ParagraphStyleAttributeName, NS::wrap(paragraph)},
        {NS::ForegroundColorAttributeName, NS::wrap(badgeTextColor())},
    };
    return NS::AttributedString(m_badgeText, attributes);
}

Ref<NS::Color> QVSourceListCell::badgeTextColor() const
{
    const Ref<NS::Color> badge = m_badgeColor ? m_badgeColor : defaultBadgeColor();
    if (isHighlighted())
        return badge;
    auto white = badge->colorUsingColorSpaceName(NS::CalibratedWhiteColorSpace);
    const double component = white ? white->whiteComponent() : 0;
    return component < 0.8 ? NS::Color::whiteColor() : NS::Color::blackColor();
}

Ref<NS::Color> QVSourceListCell::badgeFillColor() const
{
    if (isHighlighted())
        return NS::Color::whiteColor();
    return m_badgeColor ? m_badgeColor : defaultBadgeColor();
}

Rect QVSourceListCell::badgeRectForFrame(const Rect& f) const
{
    if (m_badgeText.isNull())
        return NS::ZeroRect;
    const NS::Size size = NS::attributedStringSize(badgeString());
    const double tw = std::ceil(size.width), th = std::ceil(size.height), r = std::floor(th / 2);
    const double w = tw + 2 * r - 2;
    return Rect{{f.origin.x + f.size.width - w - 2, std::round(f.origin.y + (f.size.height - th) / 2)}, {w, th}};
}

Rect QVSourceListCell::buttonRectForFrame(const Rect& f) const
{
    auto button = buttonCell();
    const NS::Size size = button ? button->imageSize() : NS::ZeroSize;
    return Rect{{f.origin.x + f.size.width - size.width - 2, std::round(f.origin.y + (f.size.height - size.height) / 2)},
                size};
}

Rect QVSourceListCell::textRectForFrame(const Rect& f) const
{
    const Rect image = imageRectForFrame(f);
    const double left = image.size.width > 0 ? NSMaxX(image) + 3 : f.origin.x + 3;
    double width = f.size.width;
    if (m_type == QVSourceListCellType::Badge)
        width = f.origin.x + f.size.width - left - badgeRectForFrame(f).size.width - 5;
    else if (m_type == QVSourceListCellType::Button)
        width = f.origin.x + f.size.width - left - buttonRectForFrame(f).size.width - 5;
    return Rect{{left + m_spacing, f.origin.y}, {width - m_spacing, f.size.height}};
}

Rect QVSourceListCell::frameForButtonCell(NS::ButtonCell&, const Rect& cellFrame) { return buttonRectForFrame(cellFrame); }

unsigned QVSourceListCell::hitTestForEvent(const Ref<NS::Event>& event, const Rect& cellFrame, NS::View* controlView)
{
    unsigned result = QVTextAndButtonCell::hitTestForEvent(event, cellFrame, controlView);
    const bool flipped = controlView && controlView->isFlipped();
    if (contains(textRectForFrame(cellFrame), eventPoint(event, controlView), flipped))
        result |= NS::CellHitContentArea | NS::CellHitEditableTextArea;
    return result;
}

void QVSourceListCell::drawWithFrame(const Rect& cellFrame, NS::View* controlView)
{
    const Ref<NS::Image> effective = isHighlighted() && m_highlightedImage ? m_highlightedImage : m_image;
    if (effective)
        effective->drawInRect(imageRectForFrame(cellFrame));
    if (m_type == QVSourceListCellType::Button) {
        if (auto button = buttonCell())
            button->drawWithFrame(buttonRectForFrame(cellFrame), controlView);
    } else if (m_type == QVSourceListCellType::Badge && !m_badgeText.isNull()) {
        const Rect badge = badgeRectForFrame(cellFrame);
        const double radius = std::floor(badge.size.height / 2);
        badgeFillColor()->set();
        NS::BezierPath::bezierPathWithRoundedRect(badge, radius, radius)->fill();
        NS::drawAttributedStringWithRect(badgeString(), badge, NS::StringDrawingUsesLineFragmentOrigin);
    }
    const Rect title = textRectForFrame(cellFrame);
    m_drawingTitle = true;
    try {
        drawText(title, controlView);
    } catch (...) {
        m_drawingTitle = false;
        throw;
    }
    m_drawingTitle = false;
}
