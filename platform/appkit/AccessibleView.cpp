#include "appkit/AccessibleView.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/Text.h"
#include "appkit/View.h"
#include "appkit/Window.h"

#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <unordered_map>

namespace NS {

namespace {

// The element of each view that was asked for one (0: the view makes none). Never destroyed: views may
// outlive the program's statics.
std::unordered_map<const View*, QAccessible::Id>& elementIds()
{
    static auto* ids = new std::unordered_map<const View*, QAccessible::Id>;
    return *ids;
}

void collectSubviewElements(const View* view, std::vector<QAccessibleInterface*>& out)
{
    for (const auto& sub : view->subviews()) {
        if (sub->isHidden())
            continue;
        if (QAccessibleInterface* element = accessibleElement(sub.get()))
            out.push_back(element);
        else
            collectSubviewElements(sub.get(), out);
    }
}

std::function<void(QAccessibleEvent*)>& eventObserver()
{
    static std::function<void(QAccessibleEvent*)> observer;
    return observer;
}

void tellClients(QAccessibleEvent& event)
{
    if (const auto& observer = eventObserver())
        observer(&event);
    else
        QAccessible::updateAccessibility(&event);
}

// The element a change of `view` is told on: made when a client listens (the bridge is active); otherwise
// only one a client was given already.
QAccessibleInterface* elementToTell(const View* view)
{
    if (QAccessible::isActive())
        return accessibleElement(const_cast<View*>(view));
    const auto it = elementIds().find(view);
    return it != elementIds().end() && it->second ? QAccessible::accessibleInterface(it->second) : nullptr;
}

// The child of `ancestor` on the way up from `element`; nil when `element` is not below it.
QAccessibleInterface* childOnPathTo(QAccessibleInterface* element, const QAccessibleInterface* ancestor)
{
    while (element) {
        QAccessibleInterface* up = element->parent();
        if (up == ancestor)
            return element;
        element = up;
    }
    return nullptr;
}

} // namespace

// A part of a view that is no view of its own (a segment, a tab, a cell): it answers from its view's element.
class AccessibleViewPart final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    AccessibleViewPart(AccessibleView* owner, int index) : m_owner(owner), m_index(index) {}

    bool isValid() const override { return m_owner->isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_owner->window(); }
    QAccessibleInterface* parent() const override { return live() ? m_owner : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!live())
            return {};
        if (t == QAccessible::Name)
            return m_owner->partName(m_index);
        if (t == QAccessible::Description)
            return m_owner->partDescription(m_index);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return live() ? m_owner->screenRect(m_owner->partRect(m_index)) : QRect(); }
    QAccessible::Role role() const override { return live() ? m_owner->partRole(m_index) : QAccessible::NoRole; }
    QAccessible::State state() const override
    {
        return live() ? m_owner->partState(m_index) : detail::ignoredAccessibleState();
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (!live())
            return nullptr;
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return m_owner->partInterface(m_index, type);
    }
    QStringList actionNames() const override { return live() ? m_owner->partActions(m_index) : QStringList(); }
    QString localizedActionDescription(const QString& name) const override
    {
        return live() ? QAccessibleActionInterface::localizedActionDescription(name) : QString();
    }
    void doAction(const QString& name) override
    {
        if (!live() || !m_owner->partActions(m_index).contains(name))
            return;
        const auto keep = m_owner->view()->weak_from_this().lock();
        m_owner->performPartAction(m_index, name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // A part beyond the view's present count (a segment removed since) answers nothing.
    bool live() const { return m_owner->isLive() && m_index < m_owner->accessiblePartCount(); }
    AccessibleView* m_owner;
    int m_index;
};

// --- AccessibleView ---------------------------------------------------------------------------------------------

AccessibleView::AccessibleView(View* view) : m_view(view) {}

AccessibleView::~AccessibleView()
{
    // Qt may have deleted them already (its cache goes with the application object).
    for (QAccessible::Id id : m_parts)
        if (id && QAccessible::accessibleInterface(id))
            QAccessible::deleteAccessibleInterface(id);
}

bool AccessibleView::isLive() const { return m_view && accessibilityAllowed(); }

QWindow* AccessibleView::window() const
{
    if (!m_view || !m_view->window())
        return nullptr;
    QWidget* host = m_view->window()->qtWidget();
    return host ? host->windowHandle() : nullptr;
}

QRect AccessibleView::screenRect(const Rect& rectInView) const
{
    Window* w = m_view ? m_view->window() : nullptr;
    QWidget* host = w ? w->qtWidget() : nullptr;
    if (!host)
        return {};
    // The widget covers the window's frame, top down.
    const Rect base = m_view->convertRectToView(rectInView, nullptr);
    const QPointF topLeft(base.origin.x, w->frame().size.height - NSMaxY(base));
    const QRect local = QRectF(topLeft, QSizeF(base.size.width, base.size.height)).toAlignedRect();
    return QRect(host->mapToGlobal(local.topLeft()), local.size());
}

QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> AccessibleView::relations(QAccessible::Relation) const
{
    return {};
}

std::vector<QAccessibleInterface*> AccessibleView::children() const
{
    std::vector<QAccessibleInterface*> out;
    const int parts = accessiblePartCount();
    for (int i = 0; i < parts; ++i)
        out.push_back(part(i));
    collectSubviewElements(m_view, out);
    return out;
}

QAccessibleInterface* AccessibleView::part(int index) const
{
    if (index < 0 || index >= accessiblePartCount())
        return nullptr;
    if (m_parts.size() <= size_t(index))
        m_parts.resize(size_t(index) + 1, 0);
    if (QAccessible::Id id = m_parts[size_t(index)])
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(id))
            return known;
    auto* made = new AccessibleViewPart(const_cast<AccessibleView*>(this), index);
    m_parts[size_t(index)] = QAccessible::registerAccessibleInterface(made);
    return made;
}

QAccessibleInterface* AccessibleView::focusedElement() const
{
    const int index = isLive() ? focusedPart() : -1;
    return index >= 0 ? part(index) : const_cast<AccessibleView*>(this);
}

QAccessibleInterface* AccessibleView::focusChild() const
{
    if (!isLive())
        return nullptr;
    if (detail::focusedAccessibleElement(m_view->window()) == this && focusedPart() >= 0)
        return part(focusedPart());
    return childOnPathTo(detail::focusedAccessibleElement(m_view->window()), this);
}

QAccessibleInterface* AccessibleView::childAt(int x, int y) const
{
    if (!isLive())
        return nullptr;
    const auto all = children();
    // The front-most first: later subviews are drawn over earlier ones.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if ((*it)->rect().contains(x, y))
            return *it;
    return nullptr;
}

QAccessibleInterface* AccessibleView::parent() const
{
    if (!isLive())
        return nullptr;
    if (View* up = m_view->superview())
        if (QAccessibleInterface* element = detail::nearestAccessibleElement(up))
            return element;
    return detail::accessibleWindowElement(m_view->window());
}

QAccessibleInterface* AccessibleView::child(int index) const
{
    if (!isLive() || index < 0)
        return nullptr;
    const auto all = children();
    return size_t(index) < all.size() ? all[size_t(index)] : nullptr;
}

int AccessibleView::childCount() const { return isLive() ? int(children().size()) : 0; }

int AccessibleView::indexOfChild(const QAccessibleInterface* child) const
{
    if (!isLive() || !child)
        return -1;
    const auto all = children();
    const auto it = std::find(all.begin(), all.end(), child);
    return it == all.end() ? -1 : int(it - all.begin());
}

QString AccessibleView::text(QAccessible::Text t) const
{
    if (!isLive())
        return {};
    switch (t) {
    case QAccessible::Name:
        return m_view->accessibilityLabel().isEmpty() ? accessibleName() : m_view->accessibilityLabel();
    case QAccessible::Description:
        return accessibleDescription();
    case QAccessible::Value:
        return accessibleValue();
    default:
        return {};
    }
}

void AccessibleView::setText(QAccessible::Text t, const QString& text)
{
    if (!isLive() || t != QAccessible::Value)
        return;
    const auto keep = m_view->weak_from_this().lock();
    setAccessibleValue(text);
}

QRect AccessibleView::rect() const { return isLive() ? screenRect(m_view->bounds()) : QRect(); }

QAccessible::Role AccessibleView::role() const { return isLive() ? accessibleRole() : QAccessible::NoRole; }

QAccessible::State AccessibleView::state() const
{
    if (!isLive())
        return detail::ignoredAccessibleState();
    QAccessible::State s = accessibleState();
    if (m_view->isHiddenOrHasHiddenAncestor() || !m_view->window())
        s.invisible = true;
    return s;
}

void* AccessibleView::interface_cast(QAccessible::InterfaceType type)
{
    if (!isLive())
        return nullptr;
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return extraInterface(type);
}

QStringList AccessibleView::actionNames() const { return isLive() ? accessibleActions() : QStringList(); }

QString AccessibleView::localizedActionDescription(const QString& name) const
{
    return isLive() ? QAccessibleActionInterface::localizedActionDescription(name) : QString();
}

void AccessibleView::doAction(const QString& name)
{
    if (!isLive() || !accessibleActions().contains(name))
        return;
    const auto keep = m_view->weak_from_this().lock();
    performAccessibleAction(name);
}

QStringList AccessibleView::keyBindingsForAction(const QString& name) const
{
    return isLive() ? accessibleKeyBindings(name) : QStringList();
}

QString AccessibleView::accessibleName() const { return m_view->toolTip(); }

QString AccessibleView::accessibleDescription() const
{
    const QString tip = m_view->toolTip();
    return tip == accessibleName() ? QString() : tip;
}

QAccessible::State AccessibleView::accessibleState() const
{
    QAccessible::State s;
    s.focusable = const_cast<View*>(m_view)->acceptsFirstResponder();
    // A group whose focus is on one of its parts (a radio button) leaves the focused state to that part: a
    // client that looks for the focused element finds the button, not its group.
    // Only the key window's element has the keyboard: another window's first responder is not focused.
    const Window* window = m_view->window();
    s.focused = window && window->isKeyWindow() && detail::focusedAccessibleElement(window) == this && focusedPart() < 0;
    return s;
}

Rect AccessibleView::partRect(int) const { return m_view->bounds(); }

QAccessible::State AccessibleView::partState(int) const { return {}; }

// --- lookup -----------------------------------------------------------------------------------------------------

QAccessibleInterface* accessibleElement(View* view)
{
    if (!view)
        return nullptr;
    auto& ids = elementIds();
    if (const auto it = ids.find(view); it != ids.end()) {
        if (it->second == 0)
            return nullptr;
        // Qt forgets its interfaces when the application object goes; the view then gets a new one.
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(it->second))
            return known;
    }
    AccessibleView* made = view->makeAccessibleElement();
    ids[view] = made ? QAccessible::registerAccessibleInterface(made) : 0;
    return made;
}

namespace detail {

std::vector<QAccessibleInterface*> accessibleSubviewElements(const View* view)
{
    std::vector<QAccessibleInterface*> out;
    if (view)
        collectSubviewElements(view, out);
    return out;
}

QAccessibleInterface* nearestAccessibleElement(const View* view)
{
    for (const View* v = view; v; v = v->superview())
        if (QAccessibleInterface* element = accessibleElement(const_cast<View*>(v)))
            return element;
    return nullptr;
}

QAccessibleInterface* focusedAccessibleElement(const Window* window)
{
    if (!window)
        return nullptr;
    // The field editor (a subview of the control it edits) has no element: the control stands for it.
    const auto* view = dynamic_cast<const View*>(window->firstResponder().get());
    return view ? nearestAccessibleElement(view) : nullptr;
}

QAccessibleInterface* accessibleWindowElement(const Window* window)
{
    QWidget* host = window ? window->qtWidget() : nullptr;
    return host ? QAccessible::queryAccessibleInterface(host) : nullptr;
}

// The gate is asked only once there is an element to tell on: without a client nothing more happens.
void accessibleFocusDidChange(const Window* window)
{
    if (!window)
        return;
    const auto* view = dynamic_cast<const View*>(window->firstResponder().get());
    for (; view; view = view->superview())
        if (QAccessibleInterface* element = elementToTell(view)) {
            if (accessibilityAllowed()) {
                // A group with a focused part (a radio button of a radio group) tells the part.
                if (auto* own = dynamic_cast<AccessibleView*>(element))
                    element = own->focusedElement();
                QAccessibleEvent event(element, QAccessible::Focus);
                tellClients(event);
            }
            return;
        }
}

// The element a change of `view` in a window is told on now; nil while there is none or the gate is closed.
static QAccessibleInterface* elementToTellNow(const View* view)
{
    if (!view || !view->window())
        return nullptr;
    QAccessibleInterface* element = elementToTell(view);
    return element && accessibilityAllowed() ? element : nullptr;
}

void accessibleSelectionDidChange(View* view)
{
    if (QAccessibleInterface* element = elementToTellNow(view)) {
        QAccessibleEvent event(element, QAccessible::SelectionWithin);
        tellClients(event);
    }
}

void accessibleValueDidChange(View* view)
{
    QAccessibleInterface* element = elementToTellNow(view);
    if (!element)
        return;
    if (element->state().checkable) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(element, changed);
        tellClients(event);
        return;
    }
    QVariant value;
    if (QAccessibleValueInterface* values = element->valueInterface())
        value = values->currentValue();
    else if (const QString text = element->text(QAccessible::Value); !text.isEmpty())
        value = text;
    if (!value.isValid())
        return; // a push button, an indeterminate progress bar: no value to tell of
    QAccessibleValueChangeEvent event(element, value);
    tellClients(event);
}

void setAccessibleEventObserver(std::function<void(QAccessibleEvent*)> observer)
{
    eventObserver() = std::move(observer);
}

void forgetAccessibleElement(View* view)
{
    auto& ids = elementIds();
    if (ids.empty())
        return;
    const auto it = ids.find(view);
    if (it == ids.end())
        return;
    const QAccessible::Id id = it->second;
    ids.erase(it);
    if (id && QAccessible::accessibleInterface(id))
        QAccessible::deleteAccessibleInterface(id);
}

} // namespace detail

} // namespace NS
