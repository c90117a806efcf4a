#include "QVPopUpButton.h"

#include "appkit/Event.h"
#include "appkit/KeyCodes.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"

NS_DEFINE_CLASS(QVPopUpButton, 0)

bool QVPopUpButton::selectAdjacentItem(long step)
{
    const long count = numberOfItems();
    const long selected = indexOfSelectedItem();
    const auto cellObject = std::static_pointer_cast<NS::Object>(popUpCell());
    for (long i = selected + step; i >= 0 && i < count; i += step) {
        const auto item = itemAtIndex(i);
        if (!item || item->isSeparatorItem() || !item->isEnabled())
            continue;
        if (const auto target = item->target(); target && target != cellObject)
            continue;
        // As a choice with the mouse: the selection, the value binding, then the item's (or the button's) action.
        auto keep = self();
        popUpCell()->performChoice(item, this);
        return true;
    }
    return false;
}

void QVPopUpButton::keyDown(const NS::Ref<NS::Event>& event)
{
    const QString chars = event ? event->charactersIgnoringModifiers() : QString();
    if (!chars.isEmpty()) {
        if (chars.at(0) == QChar(NS::RightArrowFunctionKey)) {
            selectAdjacentItem(+1);
            return;
        }
        if (chars.at(0) == QChar(NS::LeftArrowFunctionKey)) {
            selectAdjacentItem(-1);
            return;
        }
    }
    NS::PopUpButton::keyDown(event);
}
