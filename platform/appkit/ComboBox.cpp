#include "appkit/ComboBox.h"

#include "appkit/Event.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Number.h"
#include "foundation/Values.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(ComboBox, "NSComboBox", 0)

namespace {
constexpr double ButtonWidth = 18;
} // namespace

ComboBox::ComboBox() : ComboBox(Rect{{0, 0}, {150, 26}}) {}

ComboBox::ComboBox(const Rect& frame) : TextField(frame)
{
    setEditable(true);
    setBezeled(true);
}

void ComboBox::addItemWithObjectValue(const QVariant& value) { m_items.append(value); }
void ComboBox::addItemsWithObjectValues(const QVariantList& values) { m_items.append(values); }
void ComboBox::insertItemWithObjectValue(const QVariant& value, long index)
{
    m_items.insert(std::clamp<qsizetype>(index, 0, m_items.size()), value);
}
void ComboBox::removeItemWithObjectValue(const QVariant& value) { removeItemAtIndex(indexOfItemWithObjectValue(value)); }
void ComboBox::removeItemAtIndex(long index)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items.removeAt(index);
    if (m_selected == index)
        m_selected = -1;
    else if (m_selected > index)
        --m_selected;
}
void ComboBox::removeAllItems()
{
    m_items.clear();
    m_selected = -1;
}

QVariantList ComboBox::objectValues() const
{
    if (!m_usesDataSource)
        return m_items;
    QVariantList out;
    for (long i = 0; i < numberOfItems(); ++i)
        out.append(itemObjectValueAtIndex(i));
    return out;
}

long ComboBox::numberOfItems() const
{
    if (m_usesDataSource) {
        auto ds = comboDataSource();
        return ds ? std::max(0L, ds->numberOfItemsInComboBox(const_cast<ComboBox*>(this)).value_or(0)) : 0;
    }
    return long(m_items.size());
}

QVariant ComboBox::itemObjectValueAtIndex(long index) const
{
    if (index < 0 || index >= numberOfItems())
        return {};
    if (m_usesDataSource)
        return comboDataSource()->objectValueForItemAtIndex(const_cast<ComboBox*>(this), index).value_or(QVariant());
    return m_items[index];
}

long ComboBox::indexOfItemWithObjectValue(const QVariant& value) const
{
    if (m_usesDataSource)
        if (auto ds = comboDataSource())
            if (auto i = ds->indexOfItemWithStringValue(const_cast<ComboBox*>(this), NS::stringValue(value)))
                return *i;
    for (long i = 0; i < numberOfItems(); ++i)
        if (isEqualValue(itemObjectValueAtIndex(i), value))
            return i;
    return -1;
}

void ComboBox::selectItemAtIndex(long index)
{
    if (index < -1 || index >= numberOfItems() || index == m_selected)
        return;
    m_selected = index;
    if (index >= 0)
        setObjectValue(NS::stringValue(itemObjectValueAtIndex(index)));
    NotificationCenter::defaultCenter().post(ComboBoxSelectionDidChangeNotification, self());
}

void ComboBox::deselectItemAtIndex(long index)
{
    if (index == m_selected && index >= 0) {
        m_selected = -1;
        NotificationCenter::defaultCenter().post(ComboBoxSelectionDidChangeNotification, self());
    }
}

QString ComboBox::completedString(const QString& prefix) const
{
    if (prefix.isEmpty())
        return {};
    if (m_usesDataSource)
        if (auto ds = comboDataSource())
            return ds->completedString(const_cast<ComboBox*>(this), prefix).value_or(QString());
    for (long i = 0; i < numberOfItems(); ++i) {
        const QString s = NS::stringValue(itemObjectValueAtIndex(i));
        if (s.startsWith(prefix, Qt::CaseInsensitive))
            return s;
    }
    return {};
}

void ComboBox::textDidChange(const Notification& note)
{
    TextField::textDidChange(note);
    auto editor = currentEditor();
    if (!m_completes || !editor)
        return;
    const QString typed = editor->string();
    const Range sel = editor->selectedRange();
    if (sel.length != 0 || sel.location != quint64(typed.size()))
        return; // complete only while typing at the end
    const QString completion = completedString(typed);
    if (completion.size() > typed.size()) {
        // Keep what was typed, add the rest of the completion selected.
        editor->setString(typed + completion.mid(typed.size()));
        editor->setSelectedRange(makeRange(quint64(typed.size()), quint64(completion.size() - typed.size())));
    }
}

void ComboBox::itemChosen(const ObjectRef& sender)
{
    if (auto item = std::dynamic_pointer_cast<MenuItem>(sender)) {
        selectItemAtIndex(long(item->tag()));
        userChangedValue();
        sendAction(action(), target());
    }
}

ActionHandler ComboBox::actionHandler(const QString& action)
{
    if (action == u"_comboBoxItemChosen:")
        return bindAction(this, &ComboBox::itemChosen);
    return TextField::actionHandler(action);
}

void ComboBox::mouseDown(const Ref<Event>& event)
{
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    if (p.x < NSMaxX(bounds()) - ButtonWidth) {
        TextField::mouseDown(event);
        return;
    }
    popUpList();
}

void ComboBox::popUpList()
{
    if (!isEnabled())
        return;
    auto keep = self();
    // The list pops up as a menu of the items.
    NotificationCenter::defaultCenter().post(ComboBoxWillPopUpNotification, self());
    auto menu = make<Menu>(QString());
    for (long i = 0; i < numberOfItems(); ++i) {
        auto item = make<MenuItem>(NS::stringValue(itemObjectValueAtIndex(i)), QStringLiteral("_comboBoxItemChosen:"), QString());
        item->setTag(i);
        item->setTarget(self());
        item->setState(i == m_selected ? ControlStateValueOn : ControlStateValueOff);
        menu->addItem(item);
    }
    menu->popUpMenuPositioningItem(m_selected >= 0 ? menu->itemArray()[size_t(m_selected)] : nullptr,
                                   Point{0, NSMaxY(bounds())}, this);
    NotificationCenter::defaultCenter().post(ComboBoxWillDismissNotification, self());
}

} // namespace NS
