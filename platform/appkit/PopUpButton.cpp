#include "appkit/PopUpButton.h"

#include "appkit/Event.h"
#include "foundation/KeyValueCoding.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(PopUpButton, "NSPopUpButton", 0)
NS_PROPERTIES(PopUpButton,
    NS::attribute("pullsDown", &PopUpButton::pullsDown, &PopUpButton::setPullsDown),
    NS::attribute("autoenablesItems", &PopUpButton::autoenablesItems, &PopUpButton::setAutoenablesItems),
    NS::attribute("itemTitles", &PopUpButton::itemTitles, &PopUpButton::addItemsWithTitles),
    NS::attribute("indexOfSelectedItem", &PopUpButton::indexOfSelectedItem, &PopUpButton::selectItemAtIndex),
    NS::toOne("menu", &PopUpButton::menu, &PopUpButton::setMenu))

PopUpButton::PopUpButton() = default;
PopUpButton::PopUpButton(const Rect& frame, bool pullsDown) : Button(frame) { popUpCell()->setPullsDown(pullsDown); }

void PopUpButton::setMenu(const Ref<Menu>& menu)
{
    popUpCell()->setMenu(menu);
    setNeedsDisplay(true);
}

void PopUpButton::setPullsDown(bool on)
{
    popUpCell()->setPullsDown(on);
    setNeedsDisplay(true);
}

void PopUpButton::addItemWithTitle(const QString& t) { popUpCell()->addItemWithTitle(t); }
void PopUpButton::addItemsWithTitles(const QStringList& t) { popUpCell()->addItemsWithTitles(t); }
void PopUpButton::insertItemWithTitle(const QString& t, long i) { popUpCell()->insertItemWithTitle(t, i); }
void PopUpButton::removeItemWithTitle(const QString& t) { popUpCell()->removeItemWithTitle(t); }
void PopUpButton::removeItemAtIndex(long i) { popUpCell()->removeItemAtIndex(i); }
void PopUpButton::removeAllItems() { popUpCell()->removeAllItems(); }
void PopUpButton::selectItem(const Ref<MenuItem>& item) { popUpCell()->selectItem(item); }
void PopUpButton::selectItemAtIndex(long i) { popUpCell()->selectItemAtIndex(i); }
void PopUpButton::selectItemWithTitle(const QString& t) { popUpCell()->selectItemWithTitle(t); }
bool PopUpButton::selectItemWithTag(long tag) { return popUpCell()->selectItemWithTag(tag); }

long PopUpButton::selectedTag() const
{
    auto item = selectedItem();
    return item ? item->tag() : -1;
}

void PopUpButton::mouseDown(const Ref<Event>&)
{
    if (!isEnabled())
        return;
    auto keep = self();
    popUpCell()->performClickWithFrame(bounds(), this);
}

void PopUpButton::keyDown(const Ref<Event>& event)
{
    if (event && event->charactersIgnoringModifiers() == u" " && isEnabled()) {
        performClick(nullptr);
        return;
    }
    Control::keyDown(event);
}

void PopUpButton::performClick(const ObjectRef&)
{
    if (!isEnabled())
        return;
    auto keep = self();
    popUpCell()->performClickWithFrame(bounds(), this);
}

} // namespace NS
