#pragma once
// Pop-up buttons: a Button with a PopUpButtonCell (see there). A click (or Space) pops the menu up; in
// tests the scripted responder picks the item.

#include "appkit/Button.h"
#include "appkit/PopUpButtonCell.h"

namespace NS {

class PopUpButton : public Button {
    NS_OBJECT(PopUpButton, Button)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    PopUpButton();
    explicit PopUpButton(const Rect& frame, bool pullsDown = false);

    Ref<Cell> makeCell() const override { return make<PopUpButtonCell>(); }
    Ref<PopUpButtonCell> popUpCell() const { return std::dynamic_pointer_cast<PopUpButtonCell>(cell()); }

    Ref<Menu> menu() const override { return popUpCell()->menu(); }
    void setMenu(const Ref<Menu>& menu) override;
    bool pullsDown() const { return popUpCell()->pullsDown(); }
    void setPullsDown(bool on);
    bool autoenablesItems() const { return popUpCell()->autoenablesItems(); }
    void setAutoenablesItems(bool on) { popUpCell()->setAutoenablesItems(on); }

    void addItemWithTitle(const QString& title);
    void addItemsWithTitles(const QStringList& titles);
    void insertItemWithTitle(const QString& title, long index);
    void removeItemWithTitle(const QString& title);
    void removeItemAtIndex(long index);
    void removeAllItems();
    std::vector<Ref<MenuItem>> itemArray() const { return popUpCell()->itemArray(); }
    long numberOfItems() const { return popUpCell()->numberOfItems(); }
    Ref<MenuItem> itemAtIndex(long i) const { return popUpCell()->itemAtIndex(i); }
    Ref<MenuItem> itemWithTitle(const QString& t) const { return popUpCell()->itemWithTitle(t); }
    QString itemTitleAtIndex(long i) const { return popUpCell()->itemTitleAtIndex(i); }
    QStringList itemTitles() const { return popUpCell()->itemTitles(); }
    Ref<MenuItem> lastItem() const { return popUpCell()->lastItem(); }
    long indexOfItem(const MenuItem* item) const { return popUpCell()->indexOfItem(item); }
    long indexOfItemWithTitle(const QString& t) const { return popUpCell()->indexOfItemWithTitle(t); }
    long indexOfItemWithTag(long tag) const { return popUpCell()->indexOfItemWithTag(tag); }
    long indexOfItemWithRepresentedObject(const QVariant& o) const { return popUpCell()->indexOfItemWithRepresentedObject(o); }
    Ref<MenuItem> selectedItem() const { return popUpCell()->selectedItem(); }
    long indexOfSelectedItem() const { return popUpCell()->indexOfSelectedItem(); }
    QString titleOfSelectedItem() const { return popUpCell()->titleOfSelectedItem(); }
    long selectedTag() const;
    void selectItem(const Ref<MenuItem>& item);
    void selectItemAtIndex(long index);
    void selectItemWithTitle(const QString& title);
    bool selectItemWithTag(long tag);
    void synchronizeTitleAndSelectedItem() { popUpCell()->synchronizeTitleAndSelectedItem(); }

    void mouseDown(const Ref<Event>& event) override;
    void keyDown(const Ref<Event>& event) override;
    void performClick(const ObjectRef& sender) override;
};

} // namespace NS
