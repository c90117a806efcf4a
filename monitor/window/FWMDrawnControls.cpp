#include "FWMDrawnControls.h"

#include "appkit/Application.h"
#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Gradient.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/SearchField.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"
#include "appkit/Text.h"
#include "appkit/TextView.h"
#include "appkit/Window.h"
#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"

#include <algorithm>
#include <cmath>

NS_DEFINE_CLASS(FWMConnectionWindowContentView, 0)
NS_DEFINE_CLASS(FWMDisclosureButton, 0)
NS_DEFINE_CLASS(FWMDarkSearchFieldCell, 0)
NS_DEFINE_CLASS(FWMOpaqueView, 0)

namespace {


NS::Rect inset(const NS::Rect& r, double dx, double dy)
{
    return NS::makeRect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
}

void fillRounded(const NS::Rect& r, double radius, const NS::Ref<NS::Color>& color)
{
    color->setFill();
    NS::BezierPath::bezierPathWithRoundedRect(r, radius, radius)->fill();
}

} // namespace

bool FWMWindowIsActive(const NS::View* view)
{
    NS::Window* w = view ? view->window() : nullptr;
    return w && w->isKeyWindow() && NS::Application::sharedApplication()->isActive();
}

FWMKeyStateRedrawer::~FWMKeyStateRedrawer()
{
    if (m_registered)
        NS::NotificationCenter::defaultCenter().removeObserver(this);
}

void FWMKeyStateRedrawer::windowChanged()
{
    auto& center = NS::NotificationCenter::defaultCenter();
    if (m_registered)
        center.removeObserver(this);
    m_registered = true;
    NS::View* view = m_view;
    auto redraw = [view](const NS::Notification&) { view->setNeedsDisplay(true); };
    if (NS::Window* w = view->window()) {
        center.addObserver(this, NS::WindowDidBecomeKeyNotification, w, redraw);
        center.addObserver(this, NS::WindowDidResignKeyNotification, w, redraw);
    }
    center.addObserver(this, NS::ApplicationDidBecomeActiveNotification, nullptr, redraw);
    center.addObserver(this, NS::ApplicationDidResignActiveNotification, nullptr, redraw);
}

// --- top band of the monitor window ---

FWMConnectionWindowContentView::FWMConnectionWindowContentView() = default;
FWMConnectionWindowContentView::FWMConnectionWindowContentView(const NS::Rect& frame) : NS::View(frame) {}

void FWMConnectionWindowContentView::drawRect(const NS::Rect&)
{
    const NS::Rect b = bounds();
    const double h = b.size.height;
    NS::GraphicsContext::saveGraphicsState();
    NS::BezierPath::bezierPathWithRect(NS::makeRect(b.origin.x, b.origin.y + h - 53, b.size.width, 53))->addClip();
    fillRounded(b, 8, FWMWhite(76.0 / 255));
    const bool active = FWMWindowIsActive(this);
    auto gradient = NS::Gradient::gradientWithColors(
        {active ? FWMWhite(76.0 / 255) : FWMWhite(32.0 / 255), active ? FWMWhite(42.0 / 255) : FWMWhite(32.0 / 255)},
        {0.0, h > 0 ? 32.0 / h : 1.0});
    auto path = NS::BezierPath::bezierPathWithRoundedRect(inset(b, 1, 1), 8, 8);
    gradient->drawInBezierPath(*path, 270);
    NS::GraphicsContext::restoreGraphicsState();
}

// --- disclosure triangle ---

FWMDisclosureButton::FWMDisclosureButton() = default;

std::array<NS::Point, 3> FWMDisclosureButton::triangle(const NS::Rect& frame, int state)
{
    const double px = frame.origin.x + 8, py = frame.origin.y + 8;
    if (state == 1)
        return {NS::makePoint(px, py + 1), NS::makePoint(px + 7, py + 1), NS::makePoint(px + 3.5, py + 7)};
    return {NS::makePoint(px, py), NS::makePoint(px, py + 7), NS::makePoint(px + 7, py + 3.5)};
}

void FWMDisclosureButton::drawWithFrame(const NS::Rect& cellFrame, NS::View*)
{
    if (!m_color || !m_pressedColor) {
        if (!m_color)
            m_color = NS::Color::whiteColor();
        if (!m_pressedColor)
            m_pressedColor = FWMWhite(0.6);
    }
    (isHighlighted() ? m_pressedColor : m_color)->setFill();
    const auto points = triangle(cellFrame, int(state()));
    auto path = NS::BezierPath::bezierPath();
    path->moveToPoint(points[0]);
    path->lineToPoint(points[1]);
    path->lineToPoint(points[2]);
    path->closePath();
    path->fill();
}

// --- dark search field ---

FWMDarkSearchFieldCell::FWMDarkSearchFieldCell() { setTextColor(darkTextColor()); }

FWMDarkSearchFieldCell::FWMDarkSearchFieldCell(const NS::TextFieldCell& plain) : QVTokenSearchFieldCell(plain)
{
    setTextColor(darkTextColor());
}

NS::Ref<NS::View> FWMDarkSearchFieldCell::fieldEditorForView(NS::View*)
{
    // One editor per field, made on first use: the window's shared editor would paint a light field.
    if (!m_fieldEditor) {
        m_fieldEditor = NS::make<NS::Text>(NS::makeRect(0, 0, 10, 10));
        m_fieldEditor->setFieldEditor(true);
    }
    return m_fieldEditor;
}

NS::Ref<NS::Text> FWMDarkSearchFieldCell::setUpFieldEditorAttributes(const NS::Ref<NS::Text>& editor)
{
    QVTokenSearchFieldCell::setUpFieldEditorAttributes(editor);
    if (editor) {
        editor->setDrawsBackground(false); // the dark field shows through
        editor->setTextColor(darkTextColor());
    }
    return editor;
}

QVariantMap FWMDarkSearchFieldCell::selectedTextAttributes()
{
    return {{NS::ForegroundColorAttributeName, NS::wrap(FWMWhite(0.16))},
            {NS::BackgroundColorAttributeName, NS::wrap(NS::Color::colorWithCalibratedRed(220.0 / 255, 220.0 / 255, 220.0 / 255, 1))}};
}

void FWMDarkSearchFieldCell::drawWithFrame(const NS::Rect& f, NS::View* controlView)
{
    NS::GraphicsContext::saveGraphicsState();
    NS::Shadow shadow;
    shadow.setShadowOffset(NS::makeSize(0, -1));
    shadow.setShadowBlurRadius(1);
    shadow.setShadowColor(FWMWhite(0.12));
    shadow.set();
    const double r0 = (f.size.height - 1) / 2;
    fillRounded(NS::makeRect(f.origin.x, f.origin.y, f.size.width, f.size.height - 1), r0, FWMWhite(0.13));
    NS::GraphicsContext::restoreGraphicsState();
    const NS::Rect a = inset(f, 1, 1);
    fillRounded(a, a.size.height / 2, FWMWhite(0.32));
    NS::Rect b = a;
    b.size.height -= 1;
    fillRounded(b, b.size.height / 2, FWMWhite(0.16, 0.8));
    const NS::Rect c = inset(f, 1, 2);
    fillRounded(c, c.size.height / 2, FWMWhite(0.26));
    if (NS::Window* w = controlView ? controlView->window() : nullptr)
        if (auto editor = std::dynamic_pointer_cast<NS::TextView>(w->fieldEditor(false, controlView->self())))
            editor->setSelectedTextAttributes(selectedTextAttributes());
    if (auto* field = dynamic_cast<NS::SearchField*>(controlView))
        if (const auto magnifier = NS::Image::imageNamed(QStringLiteral("magnifier"))) {
            const NS::Rect zone = field->searchButtonRectForBounds(f);
            const NS::Size s = magnifier->size();
            magnifier->drawInRect(NS::makeRect(std::round(zone.x() + (zone.width() - s.width) / 2),
                                               std::round(zone.y() + (zone.height() - s.height) / 2), s.width, s.height));
        }
    drawInteriorWithFrame(f, controlView);
}

NS::Rect FWMDarkSearchFieldCell::titleRectForBounds(const NS::Rect& bounds) const
{
    const NS::Rect r = QVTokenSearchFieldCell::titleRectForBounds(bounds);
    const double left = bounds.x() + 22, right = bounds.x() + bounds.width() - 22;
    return NS::makeRect(std::max(r.x(), left), r.y(), std::max(0.0, std::min(r.x() + r.width(), right) - std::max(r.x(), left)),
                        r.height());
}

// --- opaque colour view ---

FWMOpaqueView::FWMOpaqueView() : m_backgroundColor(NS::Color::blackColor()) {}
FWMOpaqueView::FWMOpaqueView(const NS::Rect& frame) : NS::View(frame), m_backgroundColor(NS::Color::blackColor()) {}

void FWMOpaqueView::setBackgroundColor(const NS::Ref<NS::Color>& color)
{
    if (color == m_backgroundColor || (color && m_backgroundColor && color->isEqual(m_backgroundColor.get())))
        return;
    m_backgroundColor = color;
    setNeedsDisplay(true);
}

void FWMOpaqueView::drawRect(const NS::Rect& dirtyRect)
{
    if (!m_backgroundColor)
        return;
    m_backgroundColor->setFill();
    NS::BezierPath::fillRect(dirtyRect);
}

QString FWMOpaqueView::description() const
{
    return QStringLiteral("<%1: %2> %3")
        .arg(className(), QStringLiteral("0x%1").arg(quintptr(this), 0, 16),
             m_backgroundColor ? m_backgroundColor->description() : QStringLiteral("(null)"));
}
