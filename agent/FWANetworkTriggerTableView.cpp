#include "FWANetworkTriggerTableView.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Gradient.h"
#include "appkit/Text.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"
#include "appkit/TrackingArea.h"
#include "appkit/Window.h"

NS_DEFINE_CLASS(FWANetworkTriggerTableView, 0)
NS_DEFINE_CLASS(FWATableRowSeparatorCell, 0)
NS_DEFINE_CLASS(FWANetworkTriggerTableHeaderCell, 0)
NS_DEFINE_CLASS(FWARoundedCornersBackgroundView, 0)
NS_DEFINE_CLASS(FWANetworkTriggerScrollView, 0)
NS_DEFINE_CLASS(FWANetworkNameTextField, 0)
NS_DEFINE_CLASS(FWANetworkNameTextFieldCell, 0)
NS_DEFINE_CLASS(FWAVerticallyAlignedTextFieldCell, 0)

void FWASetUpAlertFieldEditor(const NS::Ref<NS::Text>& editor)
{
    if (!editor)
        return;
    editor->setBackgroundColor(NS::Color::whiteColor());
    editor->setDrawsBackground(true);
    editor->setTextContainerInset(FWAFieldEditorInset);
}

NS::Ref<NS::Text> FWAVerticallyAlignedTextFieldCell::setUpFieldEditorAttributes(const NS::Ref<NS::Text>& editor)
{
    NS::TextFieldCell::setUpFieldEditorAttributes(editor);
    FWASetUpAlertFieldEditor(editor);
    return editor;
}

NS::Ref<NS::Text> FWANetworkNameTextFieldCell::setUpFieldEditorAttributes(const NS::Ref<NS::Text>& editor)
{
    NS::TextFieldCell::setUpFieldEditorAttributes(editor);
    FWASetUpAlertFieldEditor(editor);
    return editor;
}

FWANetworkTriggerTableViewDelegate* FWANetworkTriggerTableView::alertDelegate() const
{
    return dynamic_cast<FWANetworkTriggerTableViewDelegate*>(delegate().get());
}

void FWANetworkTriggerTableView::cancelOperation(const NS::ObjectRef&)
{
    auto keep = self();
    const bool wasEditing = abortEditing();
    if (NS::Window* w = window())
        w->makeFirstResponder(std::static_pointer_cast<NS::Responder>(self()));
    if (auto* d = alertDelegate())
        d->didCancelOperationForTableView(this, wasEditing);
}

void FWANetworkTriggerTableView::keyDown(const NS::Ref<NS::Event>& event)
{
    if (event && event->charactersIgnoringModifiers() == QStringLiteral("\x1b")) {
        cancelOperation(nullptr);
        return;
    }
    QVTableView::keyDown(event);
}

NS::ActionHandler FWANetworkTriggerTableView::actionHandler(const QString& action)
{
    if (action == u"cancelOperation:")
        return NS::bindAction(this, &FWANetworkTriggerTableView::cancelOperation);
    return QVTableView::actionHandler(action);
}

std::optional<bool> FWANetworkTriggerTableView::textDoCommandBySelector(NS::Text* text, const QString& command)
{
    if (editedRow() >= 0 && command == u"cancelOperation:") {
        cancelOperation(nullptr);
        return true;
    }
    return QVTableView::textDoCommandBySelector(text, command);
}

void FWANetworkTriggerTableView::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (event && isEnabled() && numberOfColumns() > 0) {
        const NS::Point p = convertPointFromView(event->locationInWindow(), nullptr);
        const long row = rowAtPoint(p);
        auto* d = alertDelegate();
        if (row >= 0 && d && d->shouldEditTableColumnWithSingleClick(this, tableColumns().front().get(), row)) {
            auto keep = self();
            deselectAll(nullptr);
            editColumn(0, row, event, true);
            selectRowIndexes(NS::IndexSet(quint64(row)), false);
            return;
        }
    }
    QVTableView::mouseDown(event);
}

void FWANetworkTriggerTableView::drawRow(long row, const NS::Rect& clipRect)
{
    if (row == editedRow()) {
        backgroundColor()->setFill();
        NS::BezierPath::fillRect(NS::NSIntersectionRect(rectOfRow(row), clipRect));
    }
    QVTableView::drawRow(row, clipRect);
}

void FWATableRowSeparatorCell::drawWithFrame(const NS::Rect& frame, NS::View* controlView)
{
    (void)controlView;
    if (frame.size.width <= 2 * Inset)
        return;
    const NS::Rect line{{frame.origin.x + Inset, std::floor(frame.origin.y + frame.size.height / 2)},
                        {frame.size.width - 2 * Inset, 1}};
    const auto clear = NS::Color::colorWithCalibratedWhite(0.6, 0);
    const auto grey = NS::Color::colorWithCalibratedWhite(0.6, 1);
    if (auto gradient = NS::Gradient::gradientWithColors({clear, grey, clear}))
        gradient->drawInRect(line, 0);
}

void FWANetworkTriggerTableHeaderCell::drawWithFrame(const NS::Rect& frame, NS::View* controlView)
{
    (void)controlView;
    // The corners outside the rounding show the window's ground; the bottom corners stay square (the shape
    // runs on below the frame, where the view clips it).
    NS::Color::windowBackgroundColor()->setFill();
    NS::NSRectFill(frame);
    const NS::Rect shape{{frame.origin.x + 0.5, frame.origin.y + 0.5},
                         {frame.size.width - 1, frame.size.height + CornerRadius}};
    const auto path = NS::BezierPath::bezierPathWithRoundedRect(shape, CornerRadius, CornerRadius);
    if (auto gradient = NS::Gradient::gradientWithStartingColor(NS::Color::colorWithCalibratedWhite(1, 1),
                                                                NS::Color::colorWithCalibratedWhite(0.88, 1)))
        gradient->drawInBezierPath(*path, controlView && controlView->isFlipped() ? 90 : 270);
    NS::Color::colorWithCalibratedWhite(0.6, 1)->setStroke();
    path->setLineWidth(1);
    path->stroke();
    auto style = NS::make<NS::MutableParagraphStyle>();
    style->setLineBreakMode(NS::LineBreakMode::ByTruncatingTail);
    const NS::AttributedString title(stringValue(),
                                     QVariantMap{{NS::FontAttributeName, NS::wrap(font())},
                                                 {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::headerTextColor())},
                                                 {NS::ParagraphStyleAttributeName,
                                                  NS::wrap(std::static_pointer_cast<NS::ParagraphStyle>(style))}});
    const double height = NS::attributedStringSize(title).height;
    NS::Rect text = NS::NSInsetRect(frame, TitleInset, 0);
    text.origin.y += (text.size.height - height) / 2;
    text.size.height = height;
    NS::drawAttributedStringInRect(title, text);
}

void FWARoundedCornersBackgroundView::setGradient(const NS::Ref<NS::Gradient>& gradient)
{
    m_gradient = gradient;
    setNeedsDisplay(true);
}

void FWARoundedCornersBackgroundView::setBorderColor(const NS::Ref<NS::Color>& color)
{
    m_borderColor = color;
    setNeedsDisplay(true);
}

void FWARoundedCornersBackgroundView::drawRect(const NS::Rect&)
{
    // The outline runs through the middle of the outermost pixels.
    const auto path = NS::BezierPath::bezierPathWithRoundedRect(NS::NSInsetRect(bounds(), 0.5, 0.5), CornerRadius, CornerRadius);
    if (m_gradient)
        m_gradient->drawInBezierPath(*path, 90);
    if (m_borderColor) {
        m_borderColor->setStroke();
        path->setLineWidth(1);
        path->stroke();
    }
}

void FWANetworkTriggerScrollView::drawRect(const NS::Rect& dirtyRect)
{
    NS::ScrollView::drawRect(dirtyRect);
    NS::Color::grayColor()->setStroke();
    NS::BezierPath::strokeRect(NS::NSInsetRect(bounds(), 0.5, 0.5));
}

std::optional<bool> FWANetworkNameTextField::textDoCommandBySelector(NS::Text* text, const QString& command)
{
    if (command == u"cancelOperation:") {
        auto keep = self();
        abortEditing();
        if (NS::Window* w = window()) {
            if (NS::View* next = nextValidKeyView())
                w->makeFirstResponder(std::static_pointer_cast<NS::Responder>(next->self()));
            else
                w->makeFirstResponder(nullptr);
        }
        return true;
    }
    return NS::TextField::textDoCommandBySelector(text, command);
}

QVariantMap FWANetworkNameTextFieldCell::nameAttributes() const
{
    auto style = NS::make<NS::MutableParagraphStyle>();
    style->setLineBreakMode(NS::LineBreakMode::ByTruncatingTail);
    style->setAlignment(alignment());
    auto shadow = NS::make<NS::Shadow>();
    shadow->setShadowColor(NS::Color::colorWithCalibratedWhite(1, 0.5));
    shadow->setShadowOffset(NS::Size{0, -1});
    return {{NS::FontAttributeName, NS::wrap(font())},
            {NS::ForegroundColorAttributeName, NS::wrap(textColor())},
            {NS::ParagraphStyleAttributeName, NS::wrap(std::static_pointer_cast<NS::ParagraphStyle>(style))},
            {NS::ShadowAttributeName, NS::wrap(shadow)}};
}

NS::Rect FWANetworkNameTextFieldCell::pencilRect(const NS::Rect& frame) const
{
    const auto pencil = NS::Image::imageNamed(QStringLiteral("Pencil"));
    if (!pencil)
        return NS::ZeroRect;
    const NS::Size s = pencil->size();
    return NS::Rect{{NS::NSMaxX(frame) - s.width - PencilMargin, frame.origin.y + (frame.size.height - s.height) / 2}, s};
}

void FWANetworkNameTextFieldCell::drawWithFrame(const NS::Rect& frame, NS::View* controlView)
{
    // While the name is edited the field editor shows it.
    if (auto* control = dynamic_cast<NS::Control*>(controlView); control && control->currentEditor())
        return;
    NS::Rect text = NS::NSInsetRect(frame, 4, 0);
    if (m_mouseInside) {
        NS::Color::colorWithCalibratedWhite(0, 0.08)->setFill();
        NS::BezierPath::bezierPathWithRoundedRect(NS::NSInsetRect(frame, 0.5, 0.5), HighlightRadius, HighlightRadius)->fill();
        const NS::Rect pencil = pencilRect(frame);
        if (!NS::NSIsEmptyRect(pencil)) {
            NS::Image::imageNamed(QStringLiteral("Pencil"))->drawInRect(pencil, NS::ZeroRect, NS::CompositingOperation::SourceOver, 1, true);
            text.size.width -= pencil.size.width + PencilMargin;
        }
    }
    const NS::AttributedString name(stringValue(), nameAttributes());
    const double height = NS::attributedStringSize(name).height;
    text.origin.y += (text.size.height - height) / 2;
    text.size.height = height;
    NS::drawAttributedStringInRect(name, text);
}

NS::Ref<NS::Cell> FWANetworkNameTextField::makeCell() const
{
    auto cell = NS::make<FWANetworkNameTextFieldCell>();
    cell->setEditable(true);
    cell->setBezeled(false);
    cell->setDrawsBackground(false);
    return cell;
}

void FWANetworkNameTextField::updateTrackingAreas()
{
    if (m_trackingArea)
        removeTrackingArea(m_trackingArea);
    m_trackingArea = NS::make<NS::TrackingArea>(bounds(), NS::TrackingMouseEnteredAndExited | NS::TrackingActiveAlways,
                                                std::static_pointer_cast<NS::Responder>(self()));
    addTrackingArea(m_trackingArea);
    NS::TextField::updateTrackingAreas();
}

void FWANetworkNameTextField::mouseEntered(const NS::Ref<NS::Event>&)
{
    if (auto c = std::dynamic_pointer_cast<FWANetworkNameTextFieldCell>(cell()))
        c->setMouseInside(true);
    setNeedsDisplay(true);
}

void FWANetworkNameTextField::mouseExited(const NS::Ref<NS::Event>&)
{
    if (auto c = std::dynamic_pointer_cast<FWANetworkNameTextFieldCell>(cell()))
        c->setMouseInside(false);
    setNeedsDisplay(true);
}

NS::Ref<NS::AttributedString> FWAVerticallyAlignedTextFieldCell::shownString() const
{
    auto style = NS::make<NS::MutableParagraphStyle>();
    style->setLineBreakMode(NS::LineBreakMode::ByTruncatingTail);
    style->setAlignment(alignment());
    const bool placeholder = stringValue().isEmpty();
    const auto colour = placeholder ? NS::Color::disabledControlTextColor()
                                    : (isHighlighted() || backgroundStyle() == NS::BackgroundStyle::Dark
                                           ? NS::Color::alternateSelectedControlTextColor()
                                           : textColor());
    return NS::make<NS::AttributedString>(placeholder ? placeholderString() : stringValue(),
                                          QVariantMap{{NS::FontAttributeName, NS::wrap(font())},
                                                      {NS::ForegroundColorAttributeName, NS::wrap(colour)},
                                                      {NS::ParagraphStyleAttributeName,
                                                       NS::wrap(std::static_pointer_cast<NS::ParagraphStyle>(style))}});
}

NS::Rect FWAVerticallyAlignedTextFieldCell::textRectForFrame(const NS::Rect& frame) const
{
    const double height = NS::attributedStringSize(*shownString()).height;
    NS::Rect r = NS::NSInsetRect(frame, Inset, 0);
    r.origin.y += (r.size.height - height) / 2;
    r.size.height = height;
    return r;
}

void FWAVerticallyAlignedTextFieldCell::drawInteriorWithFrame(const NS::Rect& frame, NS::View* controlView)
{
    if (controlView)
        for (const auto& sub : controlView->subviews())
            if (auto editor = std::dynamic_pointer_cast<NS::Text>(sub);
                editor && editor->isFieldEditor() && NS::NSIntersectsRect(editor->frame(), frame))
                return;
    const auto text = shownString();
    if (text->length() == 0)
        return;
    NS::drawAttributedStringInRect(*text, textRectForFrame(frame));
}
