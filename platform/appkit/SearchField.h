#pragma once
// Search fields: text fields for search strings, with a menu template (the search menu built from it lists
// the recent searches), the recent searches themselves (kept in the user defaults under the autosave
// name, at most maximumRecents, newest first, without duplicates) and a cancel button that clears the field.
//
// Sending: with sendsWholeSearchString the action goes out when editing ends (Return), as a text field's
// does; otherwise it also goes out as the text changes: at once with sendsSearchStringImmediately, else after
// a short pause in typing (0.3 s on the process clock). Each search sent with Return is remembered.
//
// Menu template item tags (the platform's values) decide what the built menu shows: 1000 the recents title
// (only with recents), 1001 stands for the recent searches (one item per search), 1002 clear-recents (only with
// recents), 1003 no-recents (only without).

#include "appkit/TextField.h"

#include <QStringList>

namespace NS {

inline constexpr long SearchFieldRecentsTitleMenuItemTag = 1000;
inline constexpr long SearchFieldRecentsMenuItemTag = 1001;
inline constexpr long SearchFieldClearRecentsMenuItemTag = 1002;
inline constexpr long SearchFieldNoRecentsMenuItemTag = 1003;

class SearchField : public TextField {
    NS_OBJECT(SearchField, TextField)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    SearchField();
    explicit SearchField(const Rect& frame);

    Ref<Menu> searchMenuTemplate() const { return m_template; }
    void setSearchMenuTemplate(const Ref<Menu>& menu) { m_template = menu; }
    // The menu built from the template and the recent searches (nil without a template).
    Ref<Menu> searchMenu();

    QStringList recentSearches() const { return m_recents; }
    void setRecentSearches(const QStringList& searches);
    QString recentsAutosaveName() const { return m_autosaveName; }
    void setRecentsAutosaveName(const QString& name);
    long maximumRecents() const { return m_maxRecents; }
    void setMaximumRecents(long n);
    void addRecentSearch(const QString& search);
    void clearRecentSearches(const ObjectRef& sender);

    bool sendsWholeSearchString() const { return m_sendsWhole; }
    void setSendsWholeSearchString(bool on) { m_sendsWhole = on; }
    bool sendsSearchStringImmediately() const { return m_immediate; }
    void setSendsSearchStringImmediately(bool on) { m_immediate = on; }

    // The cancel button: clears the text and sends the action.
    void cancelSearch(const ObjectRef& sender);
    Rect searchButtonRectForBounds(const Rect& bounds) const;
    Rect cancelButtonRectForBounds(const Rect& bounds) const;

    void textDidChange(const Notification& note) override;
    void textDidEndEditing(const Notification& note) override;
    void mouseDown(const Ref<Event>& event) override;
    ActionHandler actionHandler(const QString& action) override;

private:
    void sendSearch();
    void recentChosen(const ObjectRef& sender);
    void storeRecents();
    Ref<Menu> m_template;
    QStringList m_recents;
    QString m_autosaveName;
    long m_maxRecents = 10;
    bool m_sendsWhole = false, m_immediate = false;
};

} // namespace NS
