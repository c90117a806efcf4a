#include "appkit/AccessibilityGate.h"

#include "appkit/AccessibleView.h"
#include "appkit/Application.h"
#include "appkit/MenuBar.h"
#include "foundation/RunLoop.h"
#include "appkit/Window.h"
#include "appkit/WindowHost.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QAccessibleObject>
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

    // While the gate is closed every window is a plain one: a dialog would tell that an alert or a sheet
    // is up.
    QAccessible::Role role() const override
    {
        return accessibilityAllowed() && nsWindow()->isAccessibilityDialog() ? QAccessible::Dialog : QAccessible::Window;
    }
    // A client's focus request makes the window key and main as a click on it does (and the window system
    // gives it the input focus).
    void doAction(const QString& name) override
    {
        if (!accessibilityAllowed() || !actionNames().contains(name))
            return;
        if (name != setFocusAction()) {
            GatedWidgetInterface::doAction(name);
            return;
        }
        Window* window = nsWindow();
        if (!window->canBecomeKeyWindow())
            return;
        window->makeKeyAndOrderFront(nullptr);
        window->makeMainWindow();
        if (auto app = Application::sharedApplicationIfExists(); app && !app->isActive())
            app->activateIgnoringOtherApps(true);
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

    // A menu of a menu bar is read as it is, also while it is closed.
    int childCount() const override
    {
        if (!accessibilityAllowed())
            return 0;
        detail::MenuBar::prepareForReading(menu());
        return int(menu()->actions().size());
    }
    QAccessibleInterface* child(int index) const override
    {
        if (!accessibilityAllowed() || index < 0)
            return nullptr;
        if (index == 0)
            detail::MenuBar::prepareForReading(menu());
        if (index >= menu()->actions().size())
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

// The menu bar of a window: its menus are its children, each an item that opens its menu.
class GatedMenuBarInterface final : public GatedWidgetInterface {
public:
    explicit GatedMenuBarInterface(QMenuBar* bar) : GatedWidgetInterface(bar, QAccessible::MenuBar) {}
    QMenuBar* bar() const { return static_cast<QMenuBar*>(widget()); }

    int childCount() const override { return accessibilityAllowed() ? int(bar()->actions().size()) : 0; }
    QAccessibleInterface* child(int index) const override
    {
        if (!accessibilityAllowed() || index < 0 || index >= bar()->actions().size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(bar()->actions().at(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!accessibilityAllowed() || !child)
            return -1;
        return int(bar()->actions().indexOf(qobject_cast<QAction*>(child->object())));
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!accessibilityAllowed())
            return nullptr;
        QAction* action = bar()->actionAt(bar()->mapFromGlobal(QPoint(x, y)));
        return action ? QAccessible::queryAccessibleInterface(action) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        if (!accessibilityAllowed())
            return nullptr;
        QAction* action = bar()->activeAction();
        return action ? QAccessible::queryAccessibleInterface(action) : nullptr;
    }
    QStringList actionNames() const override { return {}; }
};

// An item of a menu (open or not) or of a menu bar. Pressing an item of an open menu chooses it as the
// Return key does; an item of a closed menu is chosen after the client's call returns, as a click on it
// would; a menu bar's item opens its menu.
class GatedMenuItemInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    GatedMenuItemInterface(QWidget* owner, QAction* action) : m_owner(owner), m_action(action) {}

    bool isValid() const override { return m_owner && m_action; }
    QObject* object() const override { return m_action; }
    QWindow* window() const override { return m_owner ? m_owner->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return accessibilityAllowed() && m_owner ? QAccessible::queryAccessibleInterface(m_owner.data()) : nullptr;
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
            return withoutMnemonics(m_action->text().section(QLatin1Char('\t'), 0, 0));
        // The key hint, as the menu shows it after a tab ("Ctrl+N"): keys are never Qt shortcuts here.
        if (t == QAccessible::Accelerator) {
            const QString hint = m_action->text().section(QLatin1Char('\t'), 1);
            return hint.isEmpty() ? m_action->shortcut().toString(QKeySequence::NativeText) : hint;
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!accessibilityAllowed() || !isValid())
            return {};
        QRect r;
        if (auto* menu = qobject_cast<QMenu*>(m_owner.data()))
            r = menu->actionGeometry(m_action);
        else if (auto* bar = qobject_cast<QMenuBar*>(m_owner.data()))
            r = bar->actionGeometry(m_action);
        return QRect(m_owner->mapToGlobal(r.topLeft()), r.size());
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
        s.invisible = !m_action->isVisible() || !m_owner->isVisible();
        s.focusable = true;
        s.focused = activeAction() == m_action;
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
        if (auto* bar = qobject_cast<QMenuBar*>(m_owner.data())) {
            bar->setActiveAction(m_action); // opens its menu, as F10 and the arrow keys do
            return;
        }
        auto* menu = static_cast<QMenu*>(m_owner.data());
        if (menu->isVisible()) {
            // The menu's own way of choosing (or opening) its current item, as the Return key does.
            menu->setActiveAction(m_action);
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(menu, &enter);
            return;
        }
        // A closed menu of the menu bar: chosen once the client's call has returned (what it does may
        // run a modal window).
        RunLoop::main()->perform({DefaultRunLoopMode}, [action = m_action] {
            if (action && action->isEnabled())
                action->trigger();
        });
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QAction* activeAction() const
    {
        if (auto* menu = qobject_cast<QMenu*>(m_owner.data()))
            return menu->activeAction();
        if (auto* bar = qobject_cast<QMenuBar*>(m_owner.data()))
            return bar->activeAction();
        return nullptr;
    }
    QPointer<QWidget> m_owner;
    QPointer<QAction> m_action;
};

// The application as a whole: while the gate is closed it names nothing (no name, and not the executable's
// path that Qt gives as its description), and its children are only its windows of ours (each an ignored
// element), not the windows Qt or a web engine make for their own use ("Offscreen").
class GatedApplicationInterface final : public QAccessibleApplication {
public:
    QString text(QAccessible::Text t) const override
    {
        return accessibilityAllowed() ? QAccessibleApplication::text(t) : QString();
    }
    int childCount() const override { return int(children().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const auto all = children();
        return index >= 0 && size_t(index) < all.size() ? all[size_t(index)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto all = children();
        const auto it = std::find(all.begin(), all.end(), child);
        return it == all.end() ? -1 : int(it - all.begin());
    }

private:
    std::vector<QAccessibleInterface*> children() const
    {
        std::vector<QAccessibleInterface*> out;
        const bool allowed = accessibilityAllowed();
        for (int i = 0, n = QAccessibleApplication::childCount(); i < n; ++i) {
            QAccessibleInterface* window = QAccessibleApplication::child(i);
            auto* widget = window ? qobject_cast<QWidget*>(window->object()) : nullptr;
            if (window && (allowed || dynamic_cast<detail::WindowHost*>(widget)))
                out.push_back(window);
        }
        return out;
    }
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
    if (object == QCoreApplication::instance())
        return new GatedApplicationInterface;
    if (auto* action = static_cast<QAction*>(QAction::staticMetaObject.cast(object))) {
        for (QObject* owner : action->associatedObjects()) {
            if (auto* menu = qobject_cast<QMenu*>(owner); menu && menu != action->menu())
                return new GatedMenuItemInterface(menu, action);
            if (auto* bar = qobject_cast<QMenuBar*>(owner))
                return new GatedMenuItemInterface(bar, action);
        }
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(QWidget::staticMetaObject.cast(object));
    if (!widget)
        return nullptr;
    if (auto* host = dynamic_cast<detail::WindowHost*>(widget))
        return new GatedWindowInterface(host);
    if (auto* menu = qobject_cast<QMenu*>(widget))
        return new GatedMenuInterface(menu);
    if (auto* bar = qobject_cast<QMenuBar*>(widget))
        return new GatedMenuBarInterface(bar);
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
