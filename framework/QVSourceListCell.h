#pragma once
// Cells for rows that combine a text with small buttons or a count badge, as in a sidebar source list.
//
// QVTextAndButtonCell: a text cell carrying button cells by integer tag; it draws, hit-tests and tracks them
// at the frames its subclass (or a frame calculator) gives, skipping buttons whose frame is empty; a button
// released over after tracking sends its action to its target. Without a frame calculator or a subclass
// that gives the frames, using the buttons throws NSGenericException.
//
// QVSourceListCell: an icon on the left (x + 5, centred vertically), the title, and on the right nothing
// (type Plain), a rounded count badge (type Badge) or one image button of tag 0 (type Button), each 2 points
// from the right edge; the title ends 5 points before the badge or button. Editing happens over the title.
// The badge text is bold, white on a dark badge colour and black on a light one (white component 0.8 or
// more); a highlighted row fills the badge white and writes in the badge colour.
//
// QVHighlightingButtonCell: an image-only button cell showing its mouse-over image while the mouse is over
// it and its pressed image while it is pressed.

#include "appkit/ButtonCell.h"
#include "appkit/TextFieldCell.h"

#include <functional>
#include <map>

namespace NS {
class AttributedString;
class Color;
}

class QVTextAndButtonCell : public NS::TextFieldCell {
    NS_OBJECT(QVTextAndButtonCell, NS::TextFieldCell)
public:
    QVTextAndButtonCell();
    explicit QVTextAndButtonCell(const QString& text);
    QVTextAndButtonCell(const QVTextAndButtonCell& other);

    using ButtonCellFactory = std::function<NS::Ref<NS::ButtonCell>()>;
    void setButtonCellFactory(ButtonCellFactory factory) { m_factory = std::move(factory); }
    using FrameCalculator = std::function<NS::Rect(NS::ButtonCell& button, const NS::Rect& cellFrame)>;
    void setFrameCalculator(FrameCalculator calculator) { m_frameCalculator = std::move(calculator); }
    bool drawsButtonCells() const { return m_drawsButtonCells; }
    void setDrawsButtonCells(bool on) { m_drawsButtonCells = on; }
    bool drawsText() const { return m_drawsText; }
    void setDrawsText(bool on) { m_drawsText = on; }

    // Replaces a button cell stored under the same tag.
    NS::Ref<NS::ButtonCell> addButtonCellWithTag(long tag);
    NS::Ref<NS::ButtonCell> buttonCellForTag(long tag) const;
    void removeButtonCellWithTag(long tag);
    void removeAllButtonCells() { m_buttons.clear(); }
    std::vector<NS::Ref<NS::ButtonCell>> allButtonCells() const;

    void setTarget(const NS::ObjectRef& target) override;
    // The frame calculator's answer; NSGenericException without one. A zero rect hides the button.
    virtual NS::Rect frameForButtonCell(NS::ButtonCell& button, const NS::Rect& cellFrame);
    std::vector<NS::Rect> mouseTrackingRectsForCellFrame(const NS::Rect& cellFrame);
    virtual bool doesHitTestForButtonsOnly() const { return false; }

    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    unsigned hitTestForEvent(const NS::Ref<NS::Event>& event, const NS::Rect& cellFrame, NS::View* controlView) override;
    // Only a button under the mouse tracks; the text does not.
    bool trackMouse(const NS::Ref<NS::Event>& event, const NS::Rect& cellFrame, NS::View* controlView,
                    bool untilMouseUp) override;
    NS::ObjectRef copy() const override { return NS::make<QVTextAndButtonCell>(*this); }

protected:
    // Visits the shown buttons in tag order until the block answers true (stop).
    void forEachButton(const NS::Rect& cellFrame,
                       const std::function<bool(NS::ButtonCell&, const NS::Rect&)>& block);
    void drawText(const NS::Rect& frame, NS::View* controlView) { NS::TextFieldCell::drawWithFrame(frame, controlView); }

private:
    ButtonCellFactory m_factory;
    FrameCalculator m_frameCalculator;
    std::map<long, NS::Ref<NS::ButtonCell>> m_buttons;
    bool m_drawsButtonCells = true, m_drawsText = true;
};

class QVHighlightingButtonCell : public NS::ButtonCell {
    NS_OBJECT(QVHighlightingButtonCell, NS::ButtonCell)
public:
    QVHighlightingButtonCell();
    NS::Ref<NS::Image> mouseOverImage() const { return m_mouseOverImage; }
    void setMouseOverImage(const NS::Ref<NS::Image>& image) { m_mouseOverImage = image; }
    // The image's size, or the mouse-over image's without an image.
    NS::Size imageSize() const;
    // Whether the mouse is over the frame (tables that track the mouse redraw their cells as it moves).
    static bool isMouseInRect(const NS::Rect& frame, NS::View* controlView);
    // The image drawn in the frame under the current event.
    NS::Ref<NS::Image> imageToDraw(const NS::Rect& frame, NS::View* controlView) const;

    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    unsigned hitTestForEvent(const NS::Ref<NS::Event>& event, const NS::Rect& cellFrame, NS::View* controlView) override;
    bool trackMouse(const NS::Ref<NS::Event>& event, const NS::Rect& cellFrame, NS::View* controlView,
                    bool untilMouseUp) override;
    NS::ObjectRef copy() const override { return NS::make<QVHighlightingButtonCell>(*this); }

private:
    NS::Ref<NS::Image> m_mouseOverImage;
};

enum class QVSourceListCellType { Plain = 0, Badge = 1, Button = 2 };

class QVSourceListCell : public QVTextAndButtonCell {
    NS_OBJECT(QVSourceListCell, QVTextAndButtonCell)
public:
    QVSourceListCell();
    explicit QVSourceListCell(const QString& text);

    QVSourceListCellType sourceListCellType() const { return m_type; }
    void setSourceListCellType(QVSourceListCellType type);
    NS::Ref<NS::Image> cellImage() const { return m_image; }
    void setCellImage(const NS::Ref<NS::Image>& image) { m_image = image; }
    NS::Ref<NS::Image> highlightedImage() const { return m_highlightedImage; }
    void setHighlightedImage(const NS::Ref<NS::Image>& image) { m_highlightedImage = image; }
    double indentationMarkerSpacing() const { return m_spacing; }
    void setIndentationMarkerSpacing(double spacing) { m_spacing = spacing; }
    QString badgeText() const { return m_badgeText; }
    QString accessibilityValueDescription() const override { return m_badgeText; }
    void setBadgeText(const QString& text) { m_badgeText = text; }
    NS::Ref<NS::Color> badgeColor() const { return m_badgeColor; }
    void setBadgeColor(const NS::Ref<NS::Color>& color) { m_badgeColor = color; }
    static NS::Ref<NS::Color> defaultBadgeColor();
    // The button of tag 0 (type Button only).
    NS::Ref<QVHighlightingButtonCell> buttonCell() const;

    // --- layout, in the control view's coordinates ---
    NS::Rect imageRectForFrame(const NS::Rect& frame) const;
    NS::Rect badgeRectForFrame(const NS::Rect& frame) const;
    NS::Rect buttonRectForFrame(const NS::Rect& frame) const;
    NS::Rect textRectForFrame(const NS::Rect& frame) const;
    NS::AttributedString badgeString() const;
    NS::Ref<NS::Color> badgeTextColor() const;
    NS::Ref<NS::Color> badgeFillColor() const;

    NS::Rect frameForButtonCell(NS::ButtonCell& button, const NS::Rect& cellFrame) override;
    // The text rectangle of the bounds; while the base draws the title in a text rectangle already worked
    // out, that rectangle itself (the layout is applied once, not again inside the text rectangle).
    NS::Rect titleRectForBounds(const NS::Rect& bounds) const override
    {
        return m_drawingTitle ? bounds : textRectForFrame(bounds);
    }
    unsigned hitTestForEvent(const NS::Ref<NS::Event>& event, const NS::Rect& cellFrame, NS::View* controlView) override;
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<QVSourceListCell>(*this); }

private:
    void commonInit();
    QVSourceListCellType m_type = QVSourceListCellType::Plain;
    NS::Ref<NS::Image> m_image, m_highlightedImage;
    double m_spacing = 0;
    QString m_badgeText;
    NS::Ref<NS::Color> m_badgeColor;
    bool m_drawingTitle = false;
};
