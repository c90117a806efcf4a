#include "appkit/SearchField.h"

#include "appkit/Event.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "foundation/Notification.h"
#include "foundation/Perform.h"
#include "foundation/UserDefaults.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(SearchField, "NSSearchField", 0)

namespace {
constexpr double TypingPause = 0.3;
constexpr double ButtonWidth = 20;
} // namespace

SearchField::SearchField() : SearchField(Rect{{0, 0}, {200, 22}}) {}

SearchField::SearchField(const Rect& frame) : TextField(frame)
{
    setEditable(true);
    setBezeled(true);
    setBezelStyle(TextFieldBezelStyle::Rounded);
}

void SearchField::setRecentSearches(const QStringList& searches)
{
    m_recents = searches.mid(0, m_maxRecents);
    storeRecents();
}

void SearchField::setRecentsAutosaveName(const QString& name)
{
    m_autosaveName = name;
    if (!name.isEmpty())
        m_recents = UserDefaults::standardUserDefaults()->stringArrayForKey(name).mid(0, m_maxRecents);
}

void SearchField::setMaximumRecents(long n)
{
    m_maxRecents = std::max(0L, std::min(n, 254L));
    setRecentSearches(m_recents);
}

void SearchField::storeRecents()
{
    if (m_autosaveName.isEmpty())
        return;
    QVariantList list;
    for (const QString& r : std::as_const(m_recents))
        list.append(r);
    UserDefaults::standardUserDefaults()->setObject(list, m_autosaveName);
}

void SearchField::addRecentSearch(const QString& search)
{
    if (search.isEmpty() || m_maxRecents == 0)
        return;
    m_recents.removeAll(search);
    m_recents.prepend(search);
    setRecentSearches(m_recents);
}

void SearchField::clearRecentSearches(const ObjectRef&) { setRecentSearches({}); }

Ref<Menu> SearchField::searchMenu()
{
    if (!m_template)
        return nullptr;
    auto menu = make<Menu>(m_template->title());
    for (const auto& item : m_template->itemArray()) {
        const long tag = item->tag();
        if ((tag == SearchFieldRecentsTitleMenuItemTag || tag == SearchFieldClearRecentsMenuItemTag) && m_recents.isEmpty())
            continue;
        if (tag == SearchFieldNoRecentsMenuItemTag && !m_recents.isEmpty())
            continue;
        if (tag == SearchFieldRecentsMenuItemTag) {
            for (const QString& r : std::as_const(m_recents)) {
                auto recent = make<MenuItem>(r, QStringLiteral("_searchFieldRecentChosen:"), QString());
                recent->setTarget(self());
                recent->setRepresentedObject(r);
                menu->addItem(recent);
            }
            continue;
        }
        if (item->isSeparatorItem()) {
            menu->addItem(MenuItem::separatorItem());
            continue;
        }
        auto copy = make<MenuItem>(item->title(), item->action(), item->keyEquivalent());
        copy->setTag(tag);
        copy->setTarget(tag == SearchFieldClearRecentsMenuItemTag ? self() : item->target());
        if (tag == SearchFieldClearRecentsMenuItemTag && copy->action().isEmpty())
            copy->setAction(QStringLiteral("clearRecentSearches:"));
        copy->setRepresentedObject(item->representedObject());
        copy->setState(item->state());
        copy->setEnabled(item->isEnabled() && tag != SearchFieldRecentsTitleMenuItemTag && tag != SearchFieldNoRecentsMenuItemTag);
        if (item->submenu())
            copy->setSubmenu(item->submenu());
        menu->addItem(copy);
    }
    return menu;
}

void SearchField::recentChosen(const ObjectRef& sender)
{
    if (auto item = std::dynamic_pointer_cast<MenuItem>(sender)) {
        setStringValue(item->representedObject().toString());
        sendSearch();
    }
}

ActionHandler SearchField::actionHandler(const QString& action)
{
    if (action == u"clearRecentSearches:")
        return bindAction(this, &SearchField::clearRecentSearches);
    if (action == u"_searchFieldRecentChosen:")
        return bindAction(this, &SearchField::recentChosen);
    if (action == u"cancelSearch:")
        return bindAction(this, &SearchField::cancelSearch);
    return TextField::actionHandler(action);
}

void SearchField::sendSearch()
{
    cancelPreviousPerformRequests(this, &SearchField::sendSearch, QVariant());
    userChangedValue();
    sendAction(action(), target());
}

void SearchField::cancelSearch(const ObjectRef&)
{
    // Editing goes on in the emptied field, so the focus (and the responder chain) stays.
    if (auto editor = currentEditor())
        editor->setString(QString());
    cell()->setStringValue(QString());
    setNeedsDisplay(true);
    sendSearch();
}

void SearchField::textDidChange(const Notification& note)
{
    TextField::textDidChange(note);
    if (m_sendsWhole || cell()->isContinuous() || !currentEditor())
        return;
    cell()->setStringValue(currentEditor()->string());
    if (m_immediate) {
        sendSearch();
    } else {
        cancelPreviousPerformRequests(this, &SearchField::sendSearch, QVariant());
        performSelector(this, &SearchField::sendSearch, QVariant(), TypingPause);
    }
}

void SearchField::textDidEndEditing(const Notification& note)
{
    cancelPreviousPerformRequests(this, &SearchField::sendSearch, QVariant());
    if (auto editor = currentEditor(); editor && note.userInfo().value(TextMovementUserInfoKey).toLongLong() == TextMovement::Return)
        addRecentSearch(editor->string());
    TextField::textDidEndEditing(note);
}

Rect SearchField::searchButtonRectForBounds(const Rect& bounds) const
{
    return Rect{{bounds.origin.x + 2, bounds.origin.y}, {ButtonWidth, bounds.size.height}};
}

Rect SearchField::cancelButtonRectForBounds(const Rect& bounds) const
{
    return Rect{{NSMaxX(bounds) - ButtonWidth - 2, bounds.origin.y}, {ButtonWidth, bounds.size.height}};
}

void SearchField::mouseDown(const Ref<Event>& event)
{
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    if (!stringValue().isEmpty() && NSPointInRect(p, cancelButtonRectForBounds(bounds()))) {
        cancelSearch(nullptr);
        return;
    }
    if (m_template && NSPointInRect(p, searchButtonRectForBounds(bounds()))) {
        if (auto menu = searchMenu())
            menu->popUpMenuPositioningItem(nullptr, Point{0, NSMaxY(bounds()) + 2}, this);
        return;
    }
    TextField::mouseDown(event);
}

} // namespace NS
