#include "appkit/TextField.h"

#include "appkit/Color.h"
#include "foundation/KeyValueCoding.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(TextField, "NSTextField", 0)
NS_PROPERTIES(TextField,
    NS::attribute("stringValue", &TextField::stringValue, &TextField::setStringValue),
    NS::attribute("objectValue", &TextField::objectValue, &TextField::setObjectValue),
    NS::attribute("placeholderString", &TextField::placeholderString, &TextField::setPlaceholderString),
    NS::attribute("editable", &TextField::isEditable, &TextField::setEditable),
    NS::attribute("selectable", &TextField::isSelectable, &TextField::setSelectable),
    NS::attribute("bezeled", &TextField::isBezeled, &TextField::setBezeled),
    NS::attribute("bordered", &TextField::isBordered, &TextField::setBordered),
    NS::attribute("drawsBackground", &TextField::drawsBackground, &TextField::setDrawsBackground),
    NS::attribute("textColor", &TextField::textColor, &TextField::setTextColor),
    NS::attribute("backgroundColor", &TextField::backgroundColor, &TextField::setBackgroundColor))

TextField::TextField() = default;
TextField::TextField(const Rect& frame) : Control(frame) {}

Ref<Cell> TextField::makeCell() const
{
    auto c = make<TextFieldCell>();
    c->setEditable(true);
    c->setBezeled(true);
    c->setDrawsBackground(true);
    c->setScrollable(true);
    return c;
}

Ref<TextField> TextField::textFieldWithString(const QString& s)
{
    auto f = make<TextField>(makeRect(0, 0, 96, 22));
    f->setStringValue(s);
    return f;
}

Ref<TextField> TextField::labelWithString(const QString& s)
{
    auto f = make<TextField>(makeRect(0, 0, 96, 17));
    f->setEditable(false);
    f->setSelectable(false);
    f->setBezeled(false);
    f->setBordered(false);
    f->setDrawsBackground(false);
    f->setStringValue(s);
    f->sizeToFit();
    return f;
}

Ref<TextField> TextField::wrappingLabelWithString(const QString& s)
{
    auto f = labelWithString(s);
    f->setLineBreakMode(LineBreakMode::WordWrapping);
    f->setSelectable(true);
    return f;
}

#define FW_TF_FORWARD(Type, Arg, getter, setter, cellGetter, cellSetter)                                     \
    Type TextField::getter() const { return textFieldCell()->cellGetter(); }                                  \
    void TextField::setter(Arg v)                                                                              \
    {                                                                                                          \
        textFieldCell()->cellSetter(v);                                                                        \
        setNeedsDisplay(true);                                                                                 \
    }
FW_TF_FORWARD(bool, bool, isEditable, setEditable, isEditable, setEditable)
FW_TF_FORWARD(bool, bool, isSelectable, setSelectable, isSelectable, setSelectable)
FW_TF_FORWARD(bool, bool, isBezeled, setBezeled, isBezeled, setBezeled)
FW_TF_FORWARD(bool, bool, isBordered, setBordered, isBordered, setBordered)
FW_TF_FORWARD(bool, bool, drawsBackground, setDrawsBackground, drawsBackground, setDrawsBackground)
FW_TF_FORWARD(Ref<Color>, const Ref<Color>&, textColor, setTextColor, textColor, setTextColor)
FW_TF_FORWARD(Ref<Color>, const Ref<Color>&, backgroundColor, setBackgroundColor, backgroundColor, setBackgroundColor)
FW_TF_FORWARD(QString, const QString&, placeholderString, setPlaceholderString, placeholderString, setPlaceholderString)
FW_TF_FORWARD(TextFieldBezelStyle, TextFieldBezelStyle, bezelStyle, setBezelStyle, bezelStyle, setBezelStyle)
#undef FW_TF_FORWARD

void TextField::selectText(const ObjectRef&)
{
    if (auto editor = currentEditor()) {
        editor->selectAll(nullptr);
        return;
    }
    if (Window* w = window()) {
        (void)w;
        beginEditing(true);
    }
}

} // namespace NS
