#pragma once
// Represented-object look-ups on pop-up buttons, in the order of the button's menu items, comparing by
// identity: an object matches only itself, not an equal object. Values without identity (strings, numbers,
// which are copied values here) match a value of the same type and content; no value matches no value.

#include "appkit/PopUpButton.h"

namespace QVPopUpButtonExtensions {

// The index of the first item whose represented object is `object`; NSNotFound when none.
long indexOfItemWithRepresentedObject(const NS::PopUpButton& button, const QVariant& object);
NS::Ref<NS::MenuItem> itemWithRepresentedObject(const NS::PopUpButton& button, const QVariant& object);
// Selects that item; when none matches the selection stays as it was.
void selectItemWithRepresentedObject(NS::PopUpButton& button, const QVariant& object);

} // namespace QVPopUpButtonExtensions
