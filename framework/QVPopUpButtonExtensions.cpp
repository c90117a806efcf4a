#include "QVPopUpButtonExtensions.h"

#include "appkit/MenuItem.h"
#include "foundation/Range.h"

namespace QVPopUpButtonExtensions {

namespace {

bool isIdentical(const QVariant& a, const QVariant& b)
{
    const NS::ObjectRef objectA = NS::unwrapObject(a), objectB = NS::unwrapObject(b);
    if (objectA || objectB)
        return objectA.get() == objectB.get();
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    return a.metaType() == b.metaType() && a == b;
}

} // namespace

long indexOfItemWithRepresentedObject(const NS::PopUpButton& button, const QVariant& object)
{
    const auto items = button.itemArray();
    for (size_t i = 0; i < items.size(); ++i)
        if (isIdentical(items[i]->representedObject(), object))
            return long(i);
    return long(NS::NotFound);
}

NS::Ref<NS::MenuItem> itemWithRepresentedObject(const NS::PopUpButton& button, const QVariant& object)
{
    const long index = indexOfItemWithRepresentedObject(button, object);
    return index == long(NS::NotFound) ? nullptr : button.itemAtIndex(index);
}

void selectItemWithRepresentedObject(NS::PopUpButton& button, const QVariant& object)
{
    if (auto item = itemWithRepresentedObject(button, object))
        button.selectItem(item);
}

} // namespace QVPopUpButtonExtensions
