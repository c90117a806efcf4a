#pragma once
// Combo boxes: a text field with a list of values to choose from, held by the combo box or answered by a
// data source (usesDataSource). Choosing an item (selectItemAtIndex, or a click in the pop-up list, shown
// as a menu) puts its value in the field and posts "NSComboBoxSelectionDidChangeNotification"; typing
// completes from the list when `completes` is on.

#include "appkit/TextField.h"

#include <optional>

namespace NS {

class ComboBox;

inline const QString ComboBoxSelectionDidChangeNotification = QStringLiteral("NSComboBoxSelectionDidChangeNotification");
inline const QString ComboBoxSelectionIsChangingNotification = QStringLiteral("NSComboBoxSelectionIsChangingNotification");
inline const QString ComboBoxWillPopUpNotification = QStringLiteral("NSComboBoxWillPopUpNotification");
inline const QString ComboBoxWillDismissNotification = QStringLiteral("NSComboBoxWillDismissNotification");

class ComboBoxDataSource {
public:
    virtual ~ComboBoxDataSource() = default;
    virtual std::optional<long> numberOfItemsInComboBox(ComboBox* box) { (void)box; return std::nullopt; }
    virtual std::optional<QVariant> objectValueForItemAtIndex(ComboBox* box, long index) { (void)box, (void)index; return std::nullopt; }
    virtual std::optional<long> indexOfItemWithStringValue(ComboBox* box, const QString& string) { (void)box, (void)string; return std::nullopt; }
    virtual std::optional<QString> completedString(ComboBox* box, const QString& string) { (void)box, (void)string; return std::nullopt; }
};

class ComboBox : public TextField {
    NS_OBJECT(ComboBox, TextField)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    ComboBox();
    explicit ComboBox(const Rect& frame);

    bool usesDataSource() const { return m_usesDataSource; }
    void setUsesDataSource(bool on) { m_usesDataSource = on; }
    ObjectRef dataSource() const { return m_dataSource.lock(); }
    void setDataSource(const ObjectRef& ds) { m_dataSource = ds; }
    bool completes() const { return m_completes; }
    void setCompletes(bool on) { m_completes = on; }
    long numberOfVisibleItems() const { return m_visibleItems; }
    void setNumberOfVisibleItems(long n) { m_visibleItems = n; }
    bool hasVerticalScroller() const { return true; }

    void addItemWithObjectValue(const QVariant& value);
    void addItemsWithObjectValues(const QVariantList& values);
    void insertItemWithObjectValue(const QVariant& value, long index);
    void removeItemWithObjectValue(const QVariant& value);
    void removeItemAtIndex(long index);
    void removeAllItems();
    QVariantList objectValues() const;
    long numberOfItems() const;
    QVariant itemObjectValueAtIndex(long index) const;
    long indexOfItemWithObjectValue(const QVariant& value) const; // -1 when none

    long indexOfSelectedItem() const { return m_selected; }
    void selectItemAtIndex(long index);
    void deselectItemAtIndex(long index);
    QVariant objectValueOfSelectedItem() const { return itemObjectValueAtIndex(m_selected); }
    void selectItemWithObjectValue(const QVariant& value) { selectItemAtIndex(indexOfItemWithObjectValue(value)); }
    // The completion of a typed prefix: the first item starting with it (case-insensitive), or the data
    // source's answer; empty when none.
    QString completedString(const QString& prefix) const;

    void textDidChange(const Notification& note) override;
    void mouseDown(const Ref<Event>& event) override;
    // Pops the list of items up below the field (a click on the button, an accessibility client's press).
    void popUpList();
    ActionHandler actionHandler(const QString& action) override;

private:
    ComboBoxDataSource* comboDataSource() const { return dynamic_cast<ComboBoxDataSource*>(m_dataSource.lock().get()); }
    void itemChosen(const ObjectRef& sender);
    QVariantList m_items;
    Weak<Object> m_dataSource;
    bool m_usesDataSource = false, m_completes = false;
    long m_visibleItems = 5;
    long m_selected = -1;
};

} // namespace NS
