#pragma once
// The monitor's drawn controls: the top band of the monitor window (FWMConnectionWindowContentView), the
// triangle of the inspector's disclosure buttons (FWMDisclosureButton), the dark search field's cell
// (FWMDarkSearchFieldCell) and a plain opaque colour view (FWMOpaqueView). Each draws with the current
// graphics context, lighter while its window is key in the active application where it says so.

#include "QVTokenSearchField.h"

#include "appkit/ButtonCell.h"
#include "appkit/Color.h"
#include "appkit/TextFieldCell.h"
#include "appkit/View.h"

#include <array>

namespace NS {
class Color;
class Text;
}

// A grey of the drawn controls: white level `w`, opacity `a`.
inline NS::Ref<NS::Color> FWMWhite(double w, double a = 1) { return NS::Color::colorWithCalibratedWhite(w, a); }

// Whether a view's window is key in the active application (what the lighter looks follow).
bool FWMWindowIsActive(const NS::View* view);

// Redraws a view when its window becomes or resigns key and when the application becomes or resigns
// active; registered for the view's current window, dropped with the object.
class FWMKeyStateRedrawer {
public:
    explicit FWMKeyStateRedrawer(NS::View* view) : m_view(view) {}
    ~FWMKeyStateRedrawer();
    void windowChanged(); // call from viewDidMoveToWindow
private:
    NS::View* m_view;
    bool m_registered = false;
};

class FWMConnectionWindowContentView : public NS::View {
    NS_OBJECT(FWMConnectionWindowContentView, NS::View)
public:
    FWMConnectionWindowContentView();
    explicit FWMConnectionWindowContentView(const NS::Rect& frame);
    bool mouseDownCanMoveWindow() const override { return true; }
    void drawRect(const NS::Rect& dirtyRect) override;
    void viewDidMoveToWindow() override { m_redrawer.windowChanged(); }

private:
    FWMKeyStateRedrawer m_redrawer{this};
};

class FWMDisclosureButton : public NS::ButtonCell {
    NS_OBJECT(FWMDisclosureButton, NS::ButtonCell)
public:
    FWMDisclosureButton();
    NS::Ref<NS::Color> color() const { return m_color; }
    void setColor(const NS::Ref<NS::Color>& c) { m_color = c; }
    NS::Ref<NS::Color> pressedColor() const { return m_pressedColor; }
    void setPressedColor(const NS::Ref<NS::Color>& c) { m_pressedColor = c; }
    // The triangle's corners for the state, from the frame's origin.
    static std::array<NS::Point, 3> triangle(const NS::Rect& frame, int state);
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;

private:
    NS::Ref<NS::Color> m_color, m_pressedColor;
};

// The monitor window's search field on its dark band: a dark rounded field with light text and a magnifier,
// the token styling of the search field inside, and a field editor of its own that shows light text on the
// dark field while the user types.
class FWMDarkSearchFieldCell : public QVTokenSearchFieldCell {
    NS_OBJECT(FWMDarkSearchFieldCell, QVTokenSearchFieldCell)
public:
    FWMDarkSearchFieldCell();
    // Takes over a field's cell (its value, font, action and state).
    explicit FWMDarkSearchFieldCell(const NS::TextFieldCell& plain);
    NS::ObjectRef copy() const override { return NS::make<FWMDarkSearchFieldCell>(*this); }
    static QVariantMap selectedTextAttributes();
    static NS::Ref<NS::Color> darkTextColor() { return FWMWhite(0.9); }
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    // The text keeps clear of the magnifier at the left (which opens the field's menu) and of the cancel
    // zone at the right.
    NS::Rect titleRectForBounds(const NS::Rect& bounds) const override;
    NS::Ref<NS::View> fieldEditorForView(NS::View* controlView) override;
    NS::Ref<NS::Text> setUpFieldEditorAttributes(const NS::Ref<NS::Text>& editor) override;

private:
    NS::Ref<NS::Text> m_fieldEditor;
};

class FWMOpaqueView : public NS::View {
    NS_OBJECT(FWMOpaqueView, NS::View)
public:
    FWMOpaqueView();
    explicit FWMOpaqueView(const NS::Rect& frame);
    bool isOpaque() const override { return true; }
    NS::Ref<NS::Color> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const NS::Ref<NS::Color>& color);
    void drawRect(const NS::Rect& dirtyRect) override;
    QString description() const override;

private:
    NS::Ref<NS::Color> m_backgroundColor;
};
