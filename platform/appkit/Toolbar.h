#pragma once
// A window's toolbar: a row of items under the title bar. Its delegate makes the items by identifier and
// names the default, allowed and selectable ones; items come from the saved configuration when the toolbar
// autosaves one (user defaults "NSToolbar Configuration <identifier>": "TB Item Identifiers",
// "TB Display Mode", "TB Size Mode", "TB Is Shown"), else from the delegate's defaults. Toolbars with one
// identifier share their configuration. A window with a shown toolbar keeps its content size and grows by
// the toolbar's height; hiding the toolbar shrinks it again.

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace NS {

class Notification;
class Toolbar;
class ToolbarItem;
class View;
class Window;

inline const QString ToolbarWillAddItemNotification = QStringLiteral("NSToolbarWillAddItemNotification");
inline const QString ToolbarDidRemoveItemNotification = QStringLiteral("NSToolbarDidRemoveItemNotification");

enum class ToolbarDisplayMode { Default = 0, IconAndLabel = 1, IconOnly = 2, LabelOnly = 3 };
enum class ToolbarSizeMode { Default = 0, Regular = 1, Small = 2 };

class ToolbarDelegate {
public:
    virtual ~ToolbarDelegate() = default;
    virtual std::optional<Ref<ToolbarItem>> itemForItemIdentifier(Toolbar* toolbar, const QString& identifier,
                                                                  bool willBeInsertedIntoToolbar)
    {
        (void)toolbar, (void)identifier, (void)willBeInsertedIntoToolbar;
        return std::nullopt;
    }
    virtual std::optional<QStringList> defaultItemIdentifiers(Toolbar* toolbar) { (void)toolbar; return std::nullopt; }
    virtual std::optional<QStringList> allowedItemIdentifiers(Toolbar* toolbar) { (void)toolbar; return std::nullopt; }
    virtual std::optional<QStringList> selectableItemIdentifiers(Toolbar* toolbar) { (void)toolbar; return std::nullopt; }
    virtual void toolbarWillAddItem(const Notification& note) { (void)note; }
    virtual void toolbarDidRemoveItem(const Notification& note) { (void)note; }
};

class Toolbar : public Object {
    NS_OBJECT(Toolbar, Object)
public:
    Toolbar() = default;
    explicit Toolbar(const QString& identifier) : m_identifier(identifier) {}
    ~Toolbar() override;

    QString identifier() const { return m_identifier; }
    // Not retained.
    Ref<ToolbarDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const Ref<ToolbarDelegate>& d) { m_delegate = d; }

    // The items, made on first use from the saved configuration or the delegate's defaults.
    const std::vector<Ref<ToolbarItem>>& items();
    std::vector<Ref<ToolbarItem>> visibleItems();
    void insertItemWithItemIdentifier(const QString& identifier, long index);
    void removeItemAtIndex(long index);
    Ref<ToolbarItem> itemWithIdentifier(const QString& identifier);

    ToolbarDisplayMode displayMode() const { return m_displayMode; }
    void setDisplayMode(ToolbarDisplayMode mode);
    ToolbarSizeMode sizeMode() const { return m_sizeMode; }
    void setSizeMode(ToolbarSizeMode mode);
    bool isVisible() const { return m_visible; }
    virtual void setVisible(bool on);
    bool allowsUserCustomization() const { return m_customizable; }
    void setAllowsUserCustomization(bool on) { m_customizable = on; }
    bool autosavesConfiguration() const { return m_autosaves; }
    void setAutosavesConfiguration(bool on);
    bool showsBaselineSeparator() const { return m_baseline; }
    void setShowsBaselineSeparator(bool on) { m_baseline = on; }
    QString selectedItemIdentifier() const { return m_selected; }
    // Only selectable identifiers (the delegate's) can be selected; others are ignored.
    void setSelectedItemIdentifier(const QString& identifier);
    QVariantMap configurationDictionary();
    void setConfigurationFromDictionary(const QVariantMap& configuration);
    void validateVisibleItems();

    // --- the window's side ---
    Window* window() const { return m_window; }
    void setWindow(Window* window);
    // The height of the toolbar's row in its display and size modes (0 while hidden).
    double height() const;
    View* toolbarView();
    // Where a shown item sits in the toolbar's view (its label included); ZeroRect when it is not shown.
    Rect frameOfItem(const ToolbarItem& item);
    // The shown item at a point of the toolbar's view (spaces and separators are no items); nil when none.
    Ref<ToolbarItem> itemAtPoint(const Point& point);
    // Lays the items out again and tells the window (an item's size or label changed).
    void itemsChanged();

private:
    void loadItemsIfNeeded();
    Ref<ToolbarItem> makeItem(const QString& identifier, bool willBeInserted);
    void saveConfiguration();
    void insertItem(const Ref<ToolbarItem>& item, long index, bool notify);
    QString m_identifier;
    Weak<ToolbarDelegate> m_delegate;
    std::vector<Ref<ToolbarItem>> m_items;
    bool m_loaded = false;
    ToolbarDisplayMode m_displayMode = ToolbarDisplayMode::Default;
    ToolbarSizeMode m_sizeMode = ToolbarSizeMode::Default;
    bool m_visible = true, m_customizable = false, m_autosaves = false, m_baseline = true;
    QString m_selected;
    Window* m_window = nullptr;
    Ref<View> m_view;
};

} // namespace NS
