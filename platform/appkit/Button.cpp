#include "appkit/Button.h"

#include "appkit/AccessibleView.h"
#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/Window.h"
#include "foundation/KeyValueCoding.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(Button, "NSButton", 0)
NS_PROPERTIES(Button,
    NS::attribute("title", &Button::title, &Button::setTitle),
    NS::attribute("alternateTitle", &Button::alternateTitle, &Button::setAlternateTitle),
    NS::attribute("state", &Button::state, &Button::setState),
    NS::attribute("keyEquivalent", &Button::keyEquivalent, &Button::setKeyEquivalent),
    NS::attribute("keyEquivalentModifierMask", &Button::keyEquivalentModifierMask, &Button::setKeyEquivalentModifierMask),
    NS::attribute("bordered", &Button::isBordered, &Button::setBordered),
    NS::attribute("allowsMixedState", &Button::allowsMixedState, &Button::setAllowsMixedState),
    NS::attribute("image", &Button::image, &Button::setImage),
    NS::attribute("alternateImage", &Button::alternateImage, &Button::setAlternateImage))

Button::Button() = default;
Button::Button(const Rect& frame) : Control(frame) {}

Ref<Button> Button::buttonWithTitle(const QString& title, const ObjectRef& target, const QString& action)
{
    auto b = make<Button>(makeRect(0, 0, 80, 32));
    b->setTitle(title);
    b->setTarget(target);
    b->setAction(action);
    b->sizeToFit();
    return b;
}

Ref<Button> Button::buttonWithImage(const Ref<Image>& image, const ObjectRef& target, const QString& action)
{
    auto b = make<Button>(makeRect(0, 0, 48, 48));
    b->setTitle(QString());
    b->setImage(image);
    b->setImagePosition(CellImagePosition::ImageOnly);
    b->setTarget(target);
    b->setAction(action);
    b->sizeToFit();
    return b;
}

Ref<Button> Button::checkboxWithTitle(const QString& title, const ObjectRef& target, const QString& action)
{
    auto b = make<Button>(makeRect(0, 0, 80, 18));
    b->setButtonType(ButtonType::Switch);
    b->setTitle(title);
    b->setTarget(target);
    b->setAction(action);
    b->sizeToFit();
    return b;
}

Ref<Button> Button::radioButtonWithTitle(const QString& title, const ObjectRef& target, const QString& action)
{
    auto b = make<Button>(makeRect(0, 0, 80, 18));
    b->setButtonType(ButtonType::Radio);
    b->setTitle(title);
    b->setTarget(target);
    b->setAction(action);
    b->sizeToFit();
    return b;
}

#define FW_BUTTON_FORWARD(Type, getter, setter, cellGetter, cellSetter) FW_BUTTON_FORWARD2(Type, Type, getter, setter, cellGetter, cellSetter)
#define FW_BUTTON_FORWARD2(Type, Arg, getter, setter, cellGetter, cellSetter)                               \
    Type Button::getter() const { return buttonCell()->cellGetter(); }                                       \
    void Button::setter(Arg v)                                                                                 \
    {                                                                                                          \
        buttonCell()->cellSetter(v);                                                                           \
        setNeedsDisplay(true);                                                                                 \
    }
FW_BUTTON_FORWARD2(QString, const QString&, title, setTitle, title, setTitle)
FW_BUTTON_FORWARD2(QString, const QString&, alternateTitle, setAlternateTitle, alternateTitle, setAlternateTitle)
FW_BUTTON_FORWARD2(Ref<Image>, const Ref<Image>&, image, setImage, image, setImage)
FW_BUTTON_FORWARD2(Ref<Image>, const Ref<Image>&, alternateImage, setAlternateImage, alternateImage, setAlternateImage)
FW_BUTTON_FORWARD(CellImagePosition, imagePosition, setImagePosition, imagePosition, setImagePosition)
FW_BUTTON_FORWARD(BezelStyle, bezelStyle, setBezelStyle, bezelStyle, setBezelStyle)
FW_BUTTON_FORWARD(bool, isBordered, setBordered, isBordered, setBordered)
FW_BUTTON_FORWARD(bool, isTransparent, setTransparent, isTransparent, setTransparent)
FW_BUTTON_FORWARD(bool, allowsMixedState, setAllowsMixedState, allowsMixedState, setAllowsMixedState)
FW_BUTTON_FORWARD2(QString, const QString&, keyEquivalent, setKeyEquivalent, keyEquivalent, setKeyEquivalent)
FW_BUTTON_FORWARD(std::uint64_t, keyEquivalentModifierMask, setKeyEquivalentModifierMask, keyEquivalentModifierMask,
                  setKeyEquivalentModifierMask)
#undef FW_BUTTON_FORWARD
#undef FW_BUTTON_FORWARD2

ControlStateValue Button::state() const { return buttonCell()->state(); }

void Button::setState(ControlStateValue s)
{
    const ControlStateValue before = buttonCell()->state();
    buttonCell()->setState(s);
    setNeedsDisplay(true);
    if (buttonCell()->state() != before)
        detail::accessibleValueDidChange(this);
}

void Button::setButtonType(ButtonType t)
{
    buttonCell()->setButtonType(t);
    setNeedsDisplay(true);
}

void Button::setNextState()
{
    buttonCell()->setNextState();
    setNeedsDisplay(true);
}

void Button::highlight(bool flag) { buttonCell()->highlight(flag, bounds(), this); }

void Button::clicked()
{
    auto cell = buttonCell();
    if (cell->showsStateBy() != NoCellMask || cell->buttonType() == ButtonType::Radio)
        cell->setNextState();
    if (cell->buttonType() == ButtonType::Radio) {
        if (cell->state() == ControlStateValueOff)
            cell->setState(ControlStateValueOn); // clicking an on radio button leaves it on
        if (View* parent = superview())
            for (const auto& sibling : parent->subviews()) {
                auto other = std::dynamic_pointer_cast<Button>(sibling);
                if (other && other.get() != this && other->buttonCell()->buttonType() == ButtonType::Radio &&
                    other->action() == action())
                    other->setState(ControlStateValueOff);
            }
    }
    setNeedsDisplay(true);
    userChangedValue();
    sendAction(action(), target());
}

bool Button::performKeyEquivalent(const Ref<Event>& event)
{
    const QString key = keyEquivalent();
    if (!event || key.isEmpty() || !isEnabled() || isHiddenOrHasHiddenAncestor())
        return Control::performKeyEquivalent(event);
    constexpr std::uint64_t relevant =
        EventModifierFlagShift | EventModifierFlagControl | EventModifierFlagOption | EventModifierFlagCommand;
    if ((event->modifierFlags() & relevant) == (keyEquivalentModifierMask() & relevant) &&
        event->charactersIgnoringModifiers() == key) {
        performClick(nullptr);
        return true;
    }
    return Control::performKeyEquivalent(event);
}

void Button::keyDown(const Ref<Event>& event)
{
    if (event && event->charactersIgnoringModifiers() == u" " && isEnabled()) {
        performClick(nullptr);
        return;
    }
    Control::keyDown(event);
}

} // namespace NS
