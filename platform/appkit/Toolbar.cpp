#include "appkit/Toolbar.h"

#include "appkit/AccessibleView.h"
#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/ToolbarItem.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <QPainter>
#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(Toolbar, "NSToolbar", 0)

namespace {

constexpr double kIconRegular = 32, kIconSmall = 24, kLabelHeight = 14, kToolbarPadding = 4, kItemGap = 8, kSpaceWidth = 32;

Ref<Font> labelFont(ToolbarSizeMode mode) { return Font::systemFontOfSize(mode == ToolbarSizeMode::Small ? 10 : 11); }

QString configurationKey(const QString& identifier) { return QStringLiteral("NSToolbar Configuration ") + identifier; }

} // namespace

// The row of items under the title bar: lays the items out left to right (flexible spaces share what is
// left), draws images and labels, hosts the items' views, and sends an item's action when it is clicked.
class ToolbarView final : public View {
public:
    explicit ToolbarView(Toolbar* toolbar) : m_toolbar(toolbar) { setAutoresizingMask(ViewWidthSizable | ViewMinYMargin); }
    bool isFlipped() const override { return true; }
    bool isOpaque() const override { return true; }
    void setFrameSize(const Size& size) override
    {
        const bool changed = size != frame().size;
        View::setFrameSize(size);
        if (changed && !m_inLayout)
            layout();
    }
    void setFrame(const Rect& f) override
    {
        const bool changed = f.size != frame().size;
        View::setFrame(f);
        if (changed && !m_inLayout)
            layout();
    }

    struct Slot {
        Ref<ToolbarItem> item;
        Rect frame;
    };
    const std::vector<Slot>& itemFrames() const { return m_slots; }

    void layout()
    {
        m_inLayout = true;
        const auto items = m_toolbar->visibleItems();
        // Views of items that left the row go; those that stay keep their place in the view tree (a search
        // field keeps the keyboard while the items around it change).
        for (auto& s : m_slots)
            if (auto v = s.item->view(); v && v->superview() == this &&
                                         std::find(items.begin(), items.end(), s.item) == items.end())
                v->removeFromSuperview();
        m_slots.clear();
        const ToolbarDisplayMode mode = m_toolbar->displayMode();
        const bool labels = mode != ToolbarDisplayMode::IconOnly;
        const bool icons = mode != ToolbarDisplayMode::LabelOnly;
        const double icon = m_toolbar->sizeMode() == ToolbarSizeMode::Small ? kIconSmall : kIconRegular;
        const auto font = labelFont(m_toolbar->sizeMode());
        double fixed = kItemGap;
        int flexible = 0;
        std::vector<double> widths;
        for (const auto& item : items) {
            double w = 0;
            if (item->itemIdentifier() == ToolbarFlexibleSpaceItemIdentifier) {
                ++flexible;
            } else if (item->itemIdentifier() == ToolbarSpaceItemIdentifier) {
                w = kSpaceWidth;
            } else if (item->itemIdentifier() == ToolbarSeparatorItemIdentifier) {
                w = 12;
            } else if (item->view()) {
                w = std::max(item->minSize().width, std::min(item->view()->frame().size.width,
                                                             item->maxSize().width > 0 ? item->maxSize().width : 1e7));
            } else {
                w = std::max(icons ? icon : 0.0, labels ? detail::textSize(item->label(), *font).width : 0.0);
            }
            widths.push_back(w);
            fixed += w + kItemGap;
        }
        const double room = std::max(0.0, bounds().size.width - fixed);
        double x = kItemGap;
        const double h = bounds().size.height;
        for (size_t i = 0; i < items.size(); ++i) {
            double w = widths[i];
            if (items[i]->itemIdentifier() == ToolbarFlexibleSpaceItemIdentifier)
                w = room / flexible;
            Rect frame = makeRect(x, kToolbarPadding, w, std::max(0.0, h - 2 * kToolbarPadding));
            if (auto v = items[i]->view()) {
                const double vh = v->frame().size.height;
                const double contentH = h - 2 * kToolbarPadding - (labels ? kLabelHeight : 0);
                v->setFrame(makeRect(x, kToolbarPadding + std::max(0.0, (contentH - vh) / 2), w, vh));
                if (v->superview() != this)
                    addSubview(v);
            }
            m_slots.push_back({items[i], frame});
            x += w + kItemGap;
        }
        m_inLayout = false;
        setNeedsDisplay(true);
    }

    void drawRect(const Rect& dirty) override
    {
        Color::windowBackgroundColor()->set();
        NSRectFill(dirty);
        const ToolbarDisplayMode mode = m_toolbar->displayMode();
        const bool labels = mode != ToolbarDisplayMode::IconOnly;
        const bool icons = mode != ToolbarDisplayMode::LabelOnly;
        const double icon = m_toolbar->sizeMode() == ToolbarSizeMode::Small ? kIconSmall : kIconRegular;
        const auto font = labelFont(m_toolbar->sizeMode());
        auto* ctx = GraphicsContext::currentContext();
        if (!ctx || !ctx->painter())
            return;
        QPainter& p = *ctx->painter();
        for (const auto& s : m_slots) {
            const auto& item = s.item;
            if (item->itemIdentifier() == ToolbarSeparatorItemIdentifier) {
                p.fillRect(QRectF(NSMidX(s.frame), NSMinY(s.frame), 1, s.frame.size.height), QColor(0, 0, 0, 60));
                continue;
            }
            if (item->isSpace())
                continue;
            const bool selected = item->itemIdentifier() == m_toolbar->selectedItemIdentifier();
            if (selected)
                p.fillRect(toQt(s.frame), QColor(0, 0, 0, 30));
            if (icons && item->image() && !item->view()) {
                const Rect r = makeRect(NSMidX(s.frame) - icon / 2, NSMinY(s.frame), icon, icon);
                item->image()->drawInRect(r, ZeroRect, CompositingOperation::SourceOver, item->isEnabled() ? 1.0 : 0.5, true);
            }
            if (labels) {
                const QRectF labelRect(s.frame.origin.x - kItemGap / 2, NSMaxY(s.frame) - kLabelHeight, s.frame.size.width + kItemGap,
                                       kLabelHeight);
                const QColor color = item->isEnabled() ? QColor(Qt::black) : QColor(128, 128, 128);
                detail::drawText(p, labelRect, item->label(), *font, color, TextAlignment::Center, LineBreakMode::ByClipping);
            }
        }
        if (m_toolbar->showsBaselineSeparator())
            p.fillRect(QRectF(0, bounds().size.height - 1, bounds().size.width, 1), QColor(0, 0, 0, 60));
    }

    void mouseDown(const Ref<Event>& event) override
    {
        auto item = m_toolbar->itemAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
        m_pressed = item && !item->view() && item->isEnabled() ? item : nullptr;
    }
    void mouseUp(const Ref<Event>& event) override
    {
        auto item = m_pressed;
        m_pressed.reset();
        if (!item)
            return;
        // A press that is let go outside its item does nothing, as with a button.
        if (m_toolbar->itemAtPoint(convertPointFromView(event->locationInWindow(), nullptr)) != item)
            return;
        clickItem(item);
    }
    // What a click on an enabled item does: it becomes the selected one and sends its action.
    void clickItem(const Ref<ToolbarItem>& item)
    {
        if (!item->isEnabled())
            return;
        m_toolbar->setSelectedItemIdentifier(item->itemIdentifier());
        if (!item->action().isEmpty())
            Application::sharedApplication()->sendAction(item->action(), item->target(), item);
    }
    Toolbar* toolbar() const { return m_toolbar; }
    AccessibleView* makeAccessibleElement() override;

    // --- the keyboard ---
    // The drawn items (neither spaces nor separators, nor items with a view of their own, which take the
    // keys themselves), in their order.
    std::vector<Slot> drawnItems() const
    {
        std::vector<Slot> out;
        for (const auto& slot : m_slots)
            if (!slot.item->isSpace() && slot.item->itemIdentifier() != ToolbarSeparatorItemIdentifier && !slot.item->view())
                out.push_back(slot);
        return out;
    }
    // The drawn item with the keyboard focus: the one the arrows moved to, else the selected one, else the
    // first enabled one; -1: none can take it.
    int keyItem() const
    {
        const auto items = drawnItems();
        int selected = -1, first = -1;
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i].item->isEnabled())
                continue;
            if (items[i].item == m_keyItem.lock())
                return int(i);
            if (items[i].item->itemIdentifier() == m_toolbar->selectedItemIdentifier())
                selected = int(i);
            if (first < 0)
                first = int(i);
        }
        return selected >= 0 ? selected : first;
    }
    // Tab reaches the row while it has an enabled item; a click on an item leaves the keyboard where it was.
    bool acceptsFirstResponder() override
    {
        const auto event = Application::sharedApplication()->currentEvent();
        if (event && event->type() == EventType::LeftMouseDown)
            return false;
        return keyItem() >= 0;
    }
    Rect focusRingMaskBounds() const override
    {
        const int index = keyItem();
        return index < 0 ? ZeroRect : drawnItems()[size_t(index)].frame;
    }
    // Left and Right move the focus over the items, Space clicks the focused one.
    void keyDown(const Ref<Event>& event) override
    {
        const auto items = drawnItems();
        const int from = keyItem();
        const QString command = event ? Responder::commandForKeyEvent(*event) : QString();
        const int step = command == u"moveRight:" ? 1 : command == u"moveLeft:" ? -1 : 0;
        if (from < 0) {
            View::keyDown(event);
            return;
        }
        if (step != 0) {
            for (int i = from + step; i >= 0 && size_t(i) < items.size(); i += step)
                if (items[size_t(i)].item->isEnabled()) {
                    m_keyItem = items[size_t(i)].item;
                    setNeedsDisplay(true);
                    detail::accessibleFocusDidChange(window());
                    break;
                }
            return;
        }
        if (event->charactersIgnoringModifiers() == u" ") {
            const auto keep = self();
            clickItem(items[size_t(from)].item);
            return;
        }
        View::keyDown(event);
    }

private:
    Toolbar* m_toolbar;
    std::vector<Slot> m_slots;
    Ref<ToolbarItem> m_pressed;
    Weak<ToolbarItem> m_keyItem;
    bool m_inLayout = false;
};

// The toolbar as assistive software reads it: a tool bar whose drawn items are buttons named by their labels
// (else their tool tips), the selected one checked, pressed as a click on them; items with views of their own
// (a search field) are those views' elements.
class AccessibleToolbarView final : public AccessibleView {
public:
    explicit AccessibleToolbarView(ToolbarView* view) : AccessibleView(view) {}

protected:
    ToolbarView* bar() const { return static_cast<ToolbarView*>(view()); }
    std::vector<ToolbarView::Slot> drawnItems() const { return bar()->drawnItems(); }
    Ref<ToolbarItem> itemAt(int index) const
    {
        const auto items = drawnItems();
        return index >= 0 && size_t(index) < items.size() ? items[size_t(index)].item : nullptr;
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::ToolBar; }
    int accessiblePartCount() const override { return int(drawnItems().size()); }
    QAccessible::Role partRole(int) const override { return QAccessible::PushButton; }
    QString partName(int index) const override
    {
        const auto item = itemAt(index);
        if (!item)
            return {};
        return item->label().isEmpty() ? item->toolTip() : item->label();
    }
    QString partDescription(int index) const override
    {
        const auto item = itemAt(index);
        return item && item->toolTip() != partName(index) ? item->toolTip() : QString();
    }
    Rect partRect(int index) const override
    {
        const auto items = drawnItems();
        return index >= 0 && size_t(index) < items.size() ? items[size_t(index)].frame : Rect{};
    }
    QAccessible::State partState(int index) const override
    {
        QAccessible::State s;
        const auto item = itemAt(index);
        if (!item) {
            s.invisible = true;
            return s;
        }
        s.disabled = !item->isEnabled();
        // The row's focus is on one item (arrows move it): that item reads as focused, not the row.
        s.focusable = !s.disabled;
        s.focused = focusedPart() == index;
        // Items the toolbar keeps selected (the panes of a preferences window) are checked while chosen.
        if (!bar()->toolbar()->selectedItemIdentifier().isEmpty()) {
            s.checkable = true;
            s.checked = item->itemIdentifier() == bar()->toolbar()->selectedItemIdentifier();
        }
        return s;
    }
    QStringList partActions(int index) const override
    {
        const auto item = itemAt(index);
        return item && item->isEnabled() ? QStringList{QAccessibleActionInterface::pressAction()} : QStringList();
    }
    void performPartAction(int index, const QString&) override
    {
        if (const auto item = itemAt(index))
            bar()->clickItem(item);
    }
    int focusedPart() const override
    {
        const Window* window = bar()->window();
        return window && window->isKeyWindow() && detail::focusedAccessibleElement(window) == this ? bar()->keyItem() : -1;
    }
};

AccessibleView* ToolbarView::makeAccessibleElement() { return new AccessibleToolbarView(this); }

Toolbar::~Toolbar()
{
    for (auto& item : m_items)
        item->setToolbar(nullptr);
}

Ref<ToolbarItem> Toolbar::makeItem(const QString& identifier, bool willBeInserted)
{
    if (identifier == ToolbarSeparatorItemIdentifier || identifier == ToolbarSpaceItemIdentifier ||
        identifier == ToolbarFlexibleSpaceItemIdentifier)
        return make<ToolbarItem>(identifier);
    if (auto d = delegate())
        if (auto item = d->itemForItemIdentifier(this, identifier, willBeInserted))
            return *item;
    return nullptr;
}

void Toolbar::loadItemsIfNeeded()
{
    if (m_loaded)
        return;
    m_loaded = true;
    QStringList ids;
    bool fromConfig = false;
    if (m_autosaves && !m_identifier.isEmpty()) {
        const QVariantMap config = UserDefaults::standardUserDefaults()->dictionaryForKey(configurationKey(m_identifier));
        if (config.contains(QStringLiteral("TB Item Identifiers"))) {
            ids = config.value(QStringLiteral("TB Item Identifiers")).toStringList();
            fromConfig = true;
        }
        if (config.contains(QStringLiteral("TB Display Mode")))
            m_displayMode = ToolbarDisplayMode(std::clamp(config.value(QStringLiteral("TB Display Mode")).toInt(), 0, 3));
        if (config.contains(QStringLiteral("TB Size Mode")))
            m_sizeMode = ToolbarSizeMode(std::clamp(config.value(QStringLiteral("TB Size Mode")).toInt(), 0, 2));
        if (config.contains(QStringLiteral("TB Is Shown")))
            m_visible = config.value(QStringLiteral("TB Is Shown")).toBool();
    }
    if (!fromConfig)
        if (auto d = delegate())
            ids = d->defaultItemIdentifiers(this).value_or(QStringList());
    for (const QString& id : ids)
        if (auto item = makeItem(id, true))
            insertItem(item, long(m_items.size()), true);
}

const std::vector<Ref<ToolbarItem>>& Toolbar::items()
{
    loadItemsIfNeeded();
    return m_items;
}

std::vector<Ref<ToolbarItem>> Toolbar::visibleItems()
{
    return m_visible ? items() : std::vector<Ref<ToolbarItem>>{};
}

Ref<ToolbarItem> Toolbar::itemWithIdentifier(const QString& identifier)
{
    for (const auto& item : items())
        if (item->itemIdentifier() == identifier)
            return item;
    return nullptr;
}

void Toolbar::insertItem(const Ref<ToolbarItem>& item, long index, bool notify)
{
    index = std::clamp<long>(index, 0, long(m_items.size()));
    if (notify) {
        const Notification note(ToolbarWillAddItemNotification, static_cast<const Object*>(this), {{QStringLiteral("item"), wrap(item)}});
        if (auto d = delegate())
            d->toolbarWillAddItem(note);
        NotificationCenter::defaultCenter().post(note);
    }
    item->setToolbar(this);
    m_items.insert(m_items.begin() + index, item);
}

void Toolbar::insertItemWithItemIdentifier(const QString& identifier, long index)
{
    loadItemsIfNeeded();
    auto item = makeItem(identifier, true);
    if (!item)
        return;
    insertItem(item, index, true);
    saveConfiguration();
    itemsChanged();
}

void Toolbar::removeItemAtIndex(long index)
{
    loadItemsIfNeeded();
    if (index < 0 || index >= long(m_items.size()))
        return;
    auto item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    item->setToolbar(nullptr);
    if (auto v = item->view())
        v->removeFromSuperview();
    const Notification note(ToolbarDidRemoveItemNotification, static_cast<const Object*>(this), {{QStringLiteral("item"), wrap(item)}});
    if (auto d = delegate())
        d->toolbarDidRemoveItem(note);
    NotificationCenter::defaultCenter().post(note);
    saveConfiguration();
    itemsChanged();
}

void Toolbar::setDisplayMode(ToolbarDisplayMode mode)
{
    m_displayMode = mode;
    saveConfiguration();
    itemsChanged();
}

void Toolbar::setSizeMode(ToolbarSizeMode mode)
{
    m_sizeMode = mode;
    saveConfiguration();
    itemsChanged();
}

void Toolbar::setVisible(bool on)
{
    loadItemsIfNeeded();
    if (on == m_visible)
        return;
    m_visible = on;
    saveConfiguration();
    itemsChanged();
}

void Toolbar::setAutosavesConfiguration(bool on)
{
    m_autosaves = on;
    if (on && m_loaded)
        saveConfiguration();
}

void Toolbar::setSelectedItemIdentifier(const QString& identifier)
{
    if (!identifier.isEmpty()) {
        auto d = delegate();
        const QStringList selectable = d ? d->selectableItemIdentifiers(this).value_or(QStringList()) : QStringList();
        if (!selectable.contains(identifier))
            return;
    }
    m_selected = identifier;
    if (m_view)
        m_view->setNeedsDisplay(true);
}

QVariantMap Toolbar::configurationDictionary()
{
    QStringList ids;
    for (const auto& item : items())
        ids << item->itemIdentifier();
    return {{QStringLiteral("TB Item Identifiers"), ids},
            {QStringLiteral("TB Display Mode"), int(m_displayMode)},
            {QStringLiteral("TB Size Mode"), int(m_sizeMode)},
            {QStringLiteral("TB Is Shown"), m_visible}};
}

void Toolbar::setConfigurationFromDictionary(const QVariantMap& config)
{
    m_loaded = true;
    if (config.contains(QStringLiteral("TB Item Identifiers"))) {
        for (auto& item : m_items)
            item->setToolbar(nullptr);
        m_items.clear();
        for (const QString& id : config.value(QStringLiteral("TB Item Identifiers")).toStringList())
            if (auto item = makeItem(id, true))
                insertItem(item, long(m_items.size()), true);
    }
    if (config.contains(QStringLiteral("TB Display Mode")))
        m_displayMode = ToolbarDisplayMode(std::clamp(config.value(QStringLiteral("TB Display Mode")).toInt(), 0, 3));
    if (config.contains(QStringLiteral("TB Size Mode")))
        m_sizeMode = ToolbarSizeMode(std::clamp(config.value(QStringLiteral("TB Size Mode")).toInt(), 0, 2));
    if (config.contains(QStringLiteral("TB Is Shown")))
        m_visible = config.value(QStringLiteral("TB Is Shown")).toBool();
    saveConfiguration();
    itemsChanged();
}

void Toolbar::saveConfiguration()
{
    if (!m_autosaves || m_identifier.isEmpty() || !m_loaded)
        return;
    UserDefaults::standardUserDefaults()->setObject(configurationDictionary(), configurationKey(m_identifier));
}

void Toolbar::validateVisibleItems()
{
    for (const auto& item : visibleItems())
        if (item->autovalidates())
            item->validate();
}

void Toolbar::setWindow(Window* window)
{
    m_window = window;
    loadItemsIfNeeded();
}

double Toolbar::height() const
{
    if (!m_visible)
        return 0;
    const double icon = m_sizeMode == ToolbarSizeMode::Small ? kIconSmall : kIconRegular;
    switch (m_displayMode) {
    case ToolbarDisplayMode::IconOnly: return icon + 2 * kToolbarPadding;
    case ToolbarDisplayMode::LabelOnly: return kLabelHeight + 2 * kToolbarPadding + 4;
    default: return icon + kLabelHeight + 2 * kToolbarPadding;
    }
}

View* Toolbar::toolbarView()
{
    if (!m_view)
        m_view = make<ToolbarView>(this);
    return m_view.get();
}

Rect Toolbar::frameOfItem(const ToolbarItem& item)
{
    if (m_view && m_view->window())
        for (const auto& s : static_cast<ToolbarView*>(m_view.get())->itemFrames())
            if (s.item.get() == &item)
                return s.frame;
    return ZeroRect;
}

Ref<ToolbarItem> Toolbar::itemAtPoint(const Point& point)
{
    if (m_view && m_view->window())
        for (const auto& s : static_cast<ToolbarView*>(m_view.get())->itemFrames())
            if (!s.item->isSpace() && NSPointInRect(point, s.frame))
                return s.item;
    return nullptr;
}

void Toolbar::itemsChanged()
{
    if (m_window)
        m_window->toolbarDidChange();
    else if (m_view)
        static_cast<ToolbarView*>(m_view.get())->layout();
}

// Lays the row out (the window calls it after placing the view).
void layoutToolbarView(View* view)
{
    if (auto* tv = dynamic_cast<ToolbarView*>(view))
        tv->layout();
}

} // namespace NS
