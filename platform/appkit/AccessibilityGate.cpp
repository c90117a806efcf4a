#include "appkit/AccessibilityGate.h"

#include "appkit/WindowHost.h"

#include <QAccessibleWidget>

namespace NS {
namespace {

std::function<bool()>& gate()
{
    static std::function<bool()> g;
    return g;
}

// The standard widget interface, answering nothing while the gate is closed.
class GatedWindowInterface final : public QAccessibleWidget {
public:
    explicit GatedWindowInterface(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Window) {}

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
    QAccessible::State state() const override
    {
        if (accessibilityAllowed())
            return QAccessibleWidget::state();
        QAccessible::State ignored;
        ignored.invisible = true;
        ignored.offscreen = true;
        return ignored;
    }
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

QAccessibleInterface* windowInterfaceFactory(const QString&, QObject* object)
{
    if (auto* host = dynamic_cast<detail::WindowHost*>(object))
        return new GatedWindowInterface(host);
    return nullptr;
}

} // namespace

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
    QAccessible::installFactory(windowInterfaceFactory);
}

} // namespace NS
