#pragma once
// Buttons: a control with a ButtonCell. Push buttons, check boxes, radio buttons (radio buttons with the
// same superview and action form a group: turning one on turns the others off), image buttons; a key
// equivalent ("\r" for the default button, "\e" for cancel) performs a click; Space performs a click when
// the button is first responder.

#include "appkit/ButtonCell.h"
#include "appkit/Control.h"

namespace NS {

class Button : public Control {
    NS_OBJECT(Button, Control)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    Button();
    explicit Button(const Rect& frame);
    static Ref<Button> buttonWithTitle(const QString& title, const ObjectRef& target, const QString& action);
    static Ref<Button> buttonWithImage(const Ref<Image>& image, const ObjectRef& target, const QString& action);
    static Ref<Button> checkboxWithTitle(const QString& title, const ObjectRef& target, const QString& action);
    static Ref<Button> radioButtonWithTitle(const QString& title, const ObjectRef& target, const QString& action);

    Ref<Cell> makeCell() const override { return make<ButtonCell>(); }
    Ref<ButtonCell> buttonCell() const { return std::dynamic_pointer_cast<ButtonCell>(cell()); }

    QString title() const;
    // Virtual: buttons that adapt to their title (re-lay out, resize) hook here; bindings, KVC and nib
    // loading come through it.
    virtual void setTitle(const QString& t);
    QString alternateTitle() const;
    void setAlternateTitle(const QString& t);
    Ref<Image> image() const;
    void setImage(const Ref<Image>& i);
    Ref<Image> alternateImage() const;
    void setAlternateImage(const Ref<Image>& i);
    CellImagePosition imagePosition() const;
    void setImagePosition(CellImagePosition p);
    void setButtonType(ButtonType t);
    BezelStyle bezelStyle() const;
    void setBezelStyle(BezelStyle s);
    bool isBordered() const;
    void setBordered(bool on);
    bool isTransparent() const;
    void setTransparent(bool on);
    ControlStateValue state() const;
    void setState(ControlStateValue s);
    bool allowsMixedState() const;
    void setAllowsMixedState(bool on);
    void setNextState();
    QString keyEquivalent() const;
    void setKeyEquivalent(const QString& k);
    std::uint64_t keyEquivalentModifierMask() const;
    void setKeyEquivalentModifierMask(std::uint64_t m);

    void highlight(bool flag);
    bool performKeyEquivalent(const Ref<Event>& event) override;
    void keyDown(const Ref<Event>& event) override;

protected:
    void clicked() override;
};

} // namespace NS
