#pragma once
// Pop-up button cells: a menu whose selected item shows as the button's title (pop-up) or a menu under a
// fixed title (pull-down: the first item is the title and is not offered). Choosing an item selects it (its
// state turns on when altersStateOfSelectedItem) and sends the item's own action when it has one, else the
// control's action. The control's objectValue is the selected index (-1: none).

#include "appkit/ButtonCell.h"
#include "appkit/Menu.h"

namespace NS {

inline const QString PopUpButtonWillPopUpNotification = QStringLiteral("NSPopUpButtonWillPopUpNotification");
inline const QString PopUpButtonCellWillPopUpNotification = QStringLiteral("NSPopUpButtonCellWillPopUpNotification");

enum class PopUpArrowPosition { NoArrow = 0, ArrowAtCenter = 1, ArrowAtBottom = 2 };

class PopUpButtonCell : public ButtonCell {
    NS_OBJECT(PopUpButtonCell, ButtonCell)
public:
    PopUpButtonCell();
    PopUpButtonCell(const QString& title, bool pullsDown);
    PopUpButtonCell(const PopUpButtonCell& other);

    Ref<Menu> menu() const;
    void setMenu(const Ref<Menu>& menu);
    bool pullsDown() const { return m_pullsDown; }
    void setPullsDown(bool on) { m_pullsDown = on; changed(); }
    bool autoenablesItems() const { return menu()->autoenablesItems(); }
    void setAutoenablesItems(bool on) { menu()->setAutoenablesItems(on); }
    bool altersStateOfSelectedItem() const { return m_altersState; }
    void setAltersStateOfSelectedItem(bool on) { m_altersState = on; }
    PopUpArrowPosition arrowPosition() const { return m_arrow; }
    void setArrowPosition(PopUpArrowPosition p) { m_arrow = p; changed(); }

    // --- items ---
    void addItemWithTitle(const QString& title); // an existing item with the title is moved to the end
    void addItemsWithTitles(const QStringList& titles);
    void insertItemWithTitle(const QString& title, long index);
    void removeItemWithTitle(const QString& title);
    void removeItemAtIndex(long index);
    void removeAllItems();
    std::vector<Ref<MenuItem>> itemArray() const { return menu()->itemArray(); }
    long numberOfItems() const { return menu()->numberOfItems(); }
    Ref<MenuItem> itemAtIndex(long index) const { return menu()->itemAtIndex(index); }
    Ref<MenuItem> itemWithTitle(const QString& title) const { return menu()->itemWithTitle(title); }
    QString itemTitleAtIndex(long index) const;
    QStringList itemTitles() const;
    Ref<MenuItem> lastItem() const { return itemAtIndex(numberOfItems() - 1); }
    long indexOfItem(const MenuItem* item) const { return menu()->indexOfItem(item); }
    long indexOfItemWithTitle(const QString& t) const { return menu()->indexOfItemWithTitle(t); }
    long indexOfItemWithTag(long tag) const { return menu()->indexOfItemWithTag(tag); }
    long indexOfItemWithRepresentedObject(const QVariant& o) const { return menu()->indexOfItemWithRepresentedObject(o); }

    // --- selection ---
    Ref<MenuItem> selectedItem() const { return m_selected.lock(); }
    long indexOfSelectedItem() const;
    QString titleOfSelectedItem() const;
    void selectItem(const Ref<MenuItem>& item); // nil: no selection
    void selectItemAtIndex(long index);        // out of range: no selection
    void selectItemWithTitle(const QString& title);
    bool selectItemWithTag(long tag);
    void synchronizeTitleAndSelectedItem();

    QVariant objectValue() const override { return qlonglong(indexOfSelectedItem()); }
    void setObjectValue(const QVariant& v) override;
    QString stringValue() const override { return titleOfSelectedItem(); }
    // Pop-up: selects the item with the title (adding it if absent); pull-down: renames the first item.
    QString title() const override;
    void setTitle(const QString& title) override;

    // Pops the menu up over `frame` of `controlView` and handles the choice; answers whether an item was
    // chosen.
    bool performClickWithFrame(const Rect& frame, View* controlView);
    // Tracking a pop-up cell (in a table, say) pops its menu up over the cell frame; answers whether an item
    // was chosen.
    bool trackMouse(const Ref<Event>& event, const Rect& cellFrame, View* controlView, bool untilMouseUp) override;
    // Sends the action of the chosen item (or the control's action).
    void performChoice(const Ref<MenuItem>& item, View* controlView);

    Size cellSize() const override;
    Rect titleRectForBounds(const Rect& bounds) const override;
    void drawWithFrame(const Rect& cellFrame, View* controlView) override;
    void drawInteriorWithFrame(const Rect& cellFrame, View* controlView) override;

    ObjectRef copy() const override { return make<PopUpButtonCell>(*this); }

private:
    Ref<Menu> m_popMenu;
    Weak<MenuItem> m_selected;
    bool m_pullsDown = false, m_altersState = true;
    PopUpArrowPosition m_arrow = PopUpArrowPosition::ArrowAtBottom;
};

} // namespace NS
