#pragma once
// The small widgets of the traffic graph's area: the cursor's tool tip (FWMTrafficViewToolTipView), the
// statistics fields' cell with a stretched background image (FWMTrafficDetailsTextFieldCell), the zoom
// slider's dark cell (FWMDarkSliderCell), the container that draws the area's top line
// (FWMTrafficViewContainer), and the title-bar button that works without bringing its window to the front
// (FWMPreventWindowOrderingButton).

#include "appkit/Button.h"
#include "appkit/SliderCell.h"
#include "appkit/TextFieldCell.h"
#include "appkit/View.h"
#include "foundation/AttributedString.h"

namespace NS {
class Color;
class Image;
}

class FWMTrafficViewToolTipView : public NS::View {
    NS_OBJECT(FWMTrafficViewToolTipView, NS::View)
public:
    FWMTrafficViewToolTipView();
    explicit FWMTrafficViewToolTipView(const NS::Rect& frame);
    // Copied; the setter does not redisplay (the graph sets the frame afterwards, which does).
    NS::Ref<NS::AttributedString> toolTipText() const { return m_text; }
    void setToolTipText(const NS::AttributedString& text);
    // The given frame grown by 4 points left and right and 2 above and below.
    void setFrame(const NS::Rect& frame) override;
    void drawRect(const NS::Rect& dirtyRect) override;
    NS::Ref<NS::Color> backgroundColor() const { return m_background; }
    NS::Ref<NS::Color> borderColor() const { return m_border; }

private:
    NS::Ref<NS::AttributedString> m_text;
    NS::Ref<NS::Color> m_background, m_border;
};

class FWMTrafficDetailsTextFieldCell : public NS::TextFieldCell {
    NS_OBJECT(FWMTrafficDetailsTextFieldCell, NS::TextFieldCell)
public:
    FWMTrafficDetailsTextFieldCell();
    explicit FWMTrafficDetailsTextFieldCell(const QString& text);
    NS::Ref<NS::Image> backgroundImage() const { return m_backgroundImage; }
    void setBackgroundImage(const NS::Ref<NS::Image>& image) { m_backgroundImage = image; }
    float leftTextMargin() const { return m_leftTextMargin; }
    void setLeftTextMargin(float margin) { m_leftTextMargin = margin; }
    // Where the text goes: shifted by the margin and centred vertically for a text `textHeight` high.
    NS::Rect textRect(const NS::Rect& frame, double textHeight) const;
    // The value may be an attributed string (the graph's statistics are): it is drawn with its own
    // attributes, and its characters are the string value.
    NS::Ref<NS::AttributedString> attributedStringValue() const;
    QString stringValue() const override;
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;

private:
    void setUp();
    NS::Ref<NS::Image> m_backgroundImage;
    float m_leftTextMargin = 0;
};

class FWMDarkSliderCell : public NS::SliderCell {
    NS_OBJECT(FWMDarkSliderCell, NS::SliderCell)
public:
    FWMDarkSliderCell();
    bool usesCustomTrackImage() const { return true; }
    // The bar's outline and fill for a bar rectangle: the outline half a point off the fill.
    struct Bar {
        NS::Rect outline, fill;
    };
    static Bar barRects(const NS::Rect& rect, bool flipped);
    // The knob: the square of the smaller side centred in the knob rectangle.
    static NS::Rect knobSquare(const NS::Rect& knobRect);
    void drawBarInside(const NS::Rect& rect, bool flipped);
    void drawKnob(const NS::Rect& knobRect);
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
};

class FWMTrafficViewContainer : public NS::View {
    NS_OBJECT(FWMTrafficViewContainer, NS::View)
public:
    FWMTrafficViewContainer();
    explicit FWMTrafficViewContainer(const NS::Rect& frame);
    void drawRect(const NS::Rect& dirtyRect) override;
};

class FWMPreventWindowOrderingButton : public NS::Button {
    NS_OBJECT(FWMPreventWindowOrderingButton, NS::Button)
public:
    FWMPreventWindowOrderingButton();
    explicit FWMPreventWindowOrderingButton(const NS::Rect& frame);
    bool acceptsFirstResponder() override { return false; }
    bool acceptsFirstMouse(const NS::Ref<NS::Event>&) override { return true; }
    bool shouldDelayWindowOrderingForEvent(const NS::Ref<NS::Event>& event) override;
    // Keeps a background window where it is, then clicks as a button does.
    void mouseDown(const NS::Ref<NS::Event>& event) override;
};
