#include "appkit/AccessibilityGate.h"

#include "appkit/AccessibleView.h"
#include "appkit/Window.h"
#include "appkit/WindowHost.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QWindow>
#include <algorithm>

namespace NS {
namespace {

std::function<bool()>& gate()
{
    static std::function<bool()> g;
    return g;
}

// The standard widget interface, answering nothing while the gate is closed.
class GatedWidgetInterface : public QAccessibleWidget {
public:
    GatedWidgetInterface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessibleInterface* parent() const override { return accessibilityAllowed() ? QAccessibleWidget::parent() : nullptr; }
    int childCount() const override { return accessibilityAllowed() ? QAccessibleWidget::childCount() : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return accessibilityAllowed() ? QAccessibleWidget::child(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return accessibilityAllowed() ? QAccessibleWidget::indexOfChild(child) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        return accessibilityAllowed() ? QAccessibleWidget::childAt(x, y) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        return accessibilityAllowed() ? QAccessibleWidget::focusChild() : nullptr;
    }
    QString text(QAccessible::Text t) const override { return accessibilityAllowed() ? QAccessibleWidget::text(t) : QString(); }
    QAccessible::State state() const override { return accessibilityAllowed() ? QAccessibleWidget::state() : detail::ignoredAccessibleState(); }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        if (accessibilityAllowed())
            return QAccessibleWidget::relations(match);
        return {};
    }
    QStringList actionNames() const override { return accessibilityAllowed() ? QAccessibleWidget::actionNames() : QStringList(); }
    QString localizedActionDescription(const QString& name) const override
    {
        return accessibilityAllowed() ? QAccessibleWidget::localizedActionDescription(name) : QString();
    }
    void doAction(const QString& name) override
    {
        if (accessibilityAllowed())
            QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        return accessibilityAllowed() ? QAccessibleWidget::keyBindingsForAction(name) : QStringList();
    }
};

// A window: its Qt child widgets (the menu bar, hosted widgets), then the elements of its view tree (see
// AccessibleView.h). Sheets and popovers are dialogs; the focus follows the window's first responder.
class GatedWindowInterface final : public GatedWidgetInterface {
public:
    explicit GatedWindowInterface(detail::WindowHost* host) : GatedWidgetInterface(host, QAccessible::Window) {}
    Window* nsWindow() const { return static_cast<detail::WindowHost*>(widget())->nsWindow(); }

    QAccessible::Role role() const override
    {
        return nsWindow()->isAccessibilityDialog() ? QAccessible::Dialog : QAccessible::Window;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description && accessibilityAllowed() && !nsWindow()->accessibilityDescription().isEmpty())
            return nsWindow()->accessibilityDescription();
        return GatedWidgetInterface::text(t);
    }
    int childCount() const override
    {
        return accessibilityAllowed() ? GatedWidgetInterface::childCount() + int(viewElements().size()) : 0;
    }
    QAccessibleInterface* child(int index) const override
    {
        if (!accessibilityAllowed() || index < 0)
            return nullptr;
        const int widgets = GatedWidgetInterface::childCount();
        if (index < widgets)
            return GatedWidgetInterface::child(index);
        const auto views = viewElements();
        return size_t(index - widgets) < views.size() ? views[size_t(index - widgets)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!accessibilityAllowed() || !child)
            return -1;
        if (const int i = GatedWidgetInterface::indexOfChild(child); i >= 0)
            return i;
        const auto views = viewElements();
        const auto it = std::find(views.begin(), views.end(), child);
        return it == views.end() ? -1 : GatedWidgetInterface::childCount() + int(it - views.begin());
    }
    // childAt: the widget interface's asks child() from the last (the front-most view) back.
    QAccessibleInterface* focusChild() const override
    {
        if (!accessibilityAllowed())
            return nullptr;
        for (QAccessibleInterface* e = detail::focusedAccessibleElement(nsWindow()); e; e = e->parent())
            if (e->parent() == this)
                return e;
        return GatedWidgetInterface::focusChild();
    }

private:
    std::vector<QAccessibleInterface*> viewElements() const
    {
        return detail::accessibleSubviewElements(nsWindow()->frameView());
    }
};

QString withoutMnemonics(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

// An open menu (a QMenu of Menu::makeQMenu): its children are its items, gated like the window.
class GatedMenuInterface final : public GatedWidgetInterface {
public:
    explicit GatedMenuInterface(QMenu* menu) : GatedWidgetInterface(menu, QAccessible::PopupMenu) {}
    QMenu* menu() const { return static_cast<QMenu*>(widget()); }

    int childCount() const override { return accessibilityAllowed() ? int(menu()->actions().size()) : 0; }
    QAccessibleInterface* child(int index) const override
    {
        if (!accessibilityAllowed() || index < 0 || index >= menu()->actions().size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(menu()->actions().at(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!accessibilityAllowed() || !child)
            return -1;
        return int(menu()->actions().indexOf(qobject_cast<QAction*>(child->object())));
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!accessibilityAllowed())
            return nullptr;
        QAction* action = menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y)));
        return action ? QAccessible::queryAccessibleInterface(action) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        if (!accessibilityAllowed())
            return nullptr;
        QAction* action = menu()->activeAction();
        return action ? QAccessible::queryAccessibleInterface(action) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        if (!accessibilityAllowed())
            return {};
        if (t == QAccessible::Name && !menu()->title().isEmpty())
            return withoutMnemonics(menu()->title());
        return GatedWidgetInterface::text(t);
    }
};

// An item of an open menu. Pressing it chooses it as a click would.
class GatedMenuItemInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    GatedMenuItemInterface(QMenu* menu, QAction* action) : m_menu(menu), m_action(action) {}

    bool isValid() const override { return m_menu && m_action; }
    QObject* object() const override { return m_action; }
    QWindow* window() const override { return m_menu ? m_menu->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return accessibilityAllowed() && m_menu ? QAccessible::queryAccessibleInterface(m_menu.data()) : nullptr;
    }
    // A submenu item's one child is its submenu.
    int childCount() const override { return accessibilityAllowed() && isValid() && m_action->menu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && childCount() == 1 ? QAccessible::queryAccessibleInterface(m_action->menu()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return childCount() == 1 && child && child->object() == m_action->menu() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!accessibilityAllowed() || !isValid())
            return {};
        if (t == QAccessible::Name)
            return withoutMnemonics(m_action->text());
        if (t == QAccessible::Accelerator)
            return m_action->shortcut().toString(QKeySequence::NativeText);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!accessibilityAllowed() || !isValid())
            return {};
        const QRect r = m_menu->actionGeometry(m_action);
        return QRect(m_menu->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override
    {
        return m_action && m_action->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override
    {
        if (!accessibilityAllowed() || !isValid())
            return detail::ignoredAccessibleState();
        QAccessible::State s;
        s.disabled = !m_action->isEnabled();
        s.invisible = !m_action->isVisible();
        s.focusable = true;
        s.focused = m_menu->activeAction() == m_action;
        s.checkable = m_action->isCheckable();
        s.checked = m_action->isChecked();
        s.hasPopup = m_action->menu() != nullptr;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        if (!accessibilityAllowed() || !isValid() || m_action->isSeparator() || !m_action->isEnabled())
            return {};
        return {m_action->menu() ? showMenuAction() : pressAction()};
    }
    QString localizedActionDescription(const QString& name) const override
    {
        return accessibilityAllowed() ? QAccessibleActionInterface::localizedActionDescription(name) : QString();
    }
    void doAction(const QString& name) override
    {
        if (!actionNames().contains(name))
            return;
        // The menu's own way of choosing (or opening) its current item, as the Return key does.
        m_menu->setActiveAction(m_action);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(m_menu, &enter);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QMenu> m_menu;
    QPointer<QAction> m_action;
};

// Our windows, our menus, their items and every widget inside them: all behind the gate.
// Qt asks about every object, also a web engine's scene items, whose classes are built without run-time type
// information: a C++ type test of one dereferences a missing type record. So what the object is comes from
// Qt's own type system (its meta-object cast, which asks the object itself), and only a widget is put to a
// C++ type test.
QAccessibleInterface* gatedInterfaceFactory(const QString&, QObject* object)
{
    if (!object)
        return nullptr;
    if (auto* action = static_cast<QAction*>(QAction::staticMetaObject.cast(object))) {
        for (QObject* owner : action->associatedObjects())
            if (auto* menu = qobject_cast<QMenu*>(owner); menu && menu != action->menu())
                return new GatedMenuItemInterface(menu, action);
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(QWidget::staticMetaObject.cast(object));
    if (!widget)
        return nullptr;
    if (auto* host = dynamic_cast<detail::WindowHost*>(widget))
        return new GatedWindowInterface(host);
    if (auto* menu = qobject_cast<QMenu*>(widget))
        return new GatedMenuInterface(menu);
    QWidget* top = widget->window();
    if (top != widget && (qobject_cast<QMenu*>(top) || dynamic_cast<detail::WindowHost*>(top)))
        return new GatedWidgetInterface(widget, QAccessible::Client);
    return nullptr;
}

} // namespace

QAccessible::State detail::ignoredAccessibleState()
{
    QAccessible::State ignored;
    ignored.invisible = true;
    ignored.offscreen = true;
    return ignored;
}

void setAccessibilityGate(std::function<bool()> allowed) { gate() = std::move(allowed); }

bool accessibilityAllowed()
{
    const auto& g = gate();
    return !g || g();
}

void detail::installAccessibilityGate()
{
    // Qt keeps a factory once, and forgets its factories when an application object comes or goes, so every
    // window installs it again before Qt can hand out an interface for it.
    QAccessible::installFactory(gatedInterfaceFactory);
}

} // namespace NS
