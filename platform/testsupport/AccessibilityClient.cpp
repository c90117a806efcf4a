#include "testsupport/AccessibilityClient.h"

#include "testsupport/WindowUser.h"

#include <QMetaEnum>
#include <QSet>
#include <QWidget>
#include <gtest/gtest.h>

namespace fwtest {

namespace {

// A client stops at a depth no window of ours reaches, in case an interface names an ancestor as its child.
constexpr int kMaxDepth = 64;

QString cellText(QAccessibleInterface* cell)
{
    if (!cell)
        return {};
    const QString name = cell->text(QAccessible::Name);
    return name.isEmpty() ? cell->text(QAccessible::Value) : name;
}

} // namespace

QString accessibleRoleName(QAccessible::Role role)
{
    const QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
    const char* key = roles.valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(int(role));
}

AccessibilityClient::AccessibilityClient(const NS::Ref<NS::Window>& window)
{
    QWidget* widget = window ? window->qtWidget() : nullptr;
    EXPECT_TRUE(widget) << "the window was never shown";
    m_root = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

void AccessibilityClient::walk(QAccessibleInterface* element, int depth,
                               const std::function<void(QAccessibleInterface*, int)>& visit) const
{
    if (!element || depth > kMaxDepth)
        return;
    const int count = element->childCount();
    for (int i = 0; i < count; ++i) {
        QAccessibleInterface* child = element->child(i);
        if (!child || !child->isValid())
            continue;
        visit(child, depth);
        walk(child, depth + 1, visit);
    }
}

std::vector<QAccessibleInterface*> AccessibilityClient::elements() const
{
    std::vector<QAccessibleInterface*> out;
    walk(m_root, 0, [&](QAccessibleInterface* e, int) { out.push_back(e); });
    return out;
}

std::vector<QAccessibleInterface*> AccessibilityClient::findAll(const std::function<bool(QAccessibleInterface*)>& match,
                                                                QAccessibleInterface* from) const
{
    std::vector<QAccessibleInterface*> out;
    walk(from ? from : m_root, 0, [&](QAccessibleInterface* e, int) {
        if (match(e))
            out.push_back(e);
    });
    return out;
}

std::vector<QAccessibleInterface*> AccessibilityClient::findAll(QAccessible::Role role, const QString& name,
                                                                QAccessibleInterface* from) const
{
    return findAll([&](QAccessibleInterface* e) { return e->role() == role && (name.isEmpty() || e->text(QAccessible::Name) == name); },
                   from);
}

QAccessibleInterface* AccessibilityClient::find(QAccessible::Role role, const QString& name, QAccessibleInterface* from) const
{
    const auto found = findAll(role, name, from);
    if (found.size() == 1)
        return found.front();
    ADD_FAILURE() << (found.empty() ? "no " : "more than one ") << accessibleRoleName(role).toStdString() << " named '"
                  << name.toStdString() << "' among:\n"
                  << describe(from).toStdString();
    return nullptr;
}

QStringList AccessibilityClient::actions(QAccessibleInterface* element)
{
    QAccessibleActionInterface* a = element ? element->actionInterface() : nullptr;
    return a ? a->actionNames() : QStringList();
}

bool AccessibilityClient::act(QAccessibleInterface* element, const QString& action)
{
    QAccessibleActionInterface* a = element ? element->actionInterface() : nullptr;
    if (!a || !a->actionNames().contains(action))
        return false;
    a->doAction(action);
    WindowUser::settle();
    return true;
}

QStringList AccessibilityClient::rowTexts(QAccessibleInterface* table, int row)
{
    QAccessibleTableInterface* t = table ? table->tableInterface() : nullptr;
    if (!t || row < 0 || row >= t->rowCount())
        return {};
    QStringList texts;
    for (int column = 0; column < t->columnCount(); ++column)
        texts << cellText(t->cellAt(row, column));
    return texts;
}

QStringList AccessibilityClient::columnHeaders(QAccessibleInterface* table)
{
    QAccessibleTableInterface* t = table ? table->tableInterface() : nullptr;
    QStringList names;
    if (!t || t->rowCount() == 0)
        return names;
    for (int column = 0; column < t->columnCount(); ++column) {
        QAccessibleInterface* cell = t->cellAt(0, column);
        QAccessibleTableCellInterface* c = cell ? cell->tableCellInterface() : nullptr;
        const auto headers = c ? c->columnHeaderCells() : QList<QAccessibleInterface*>();
        names << (headers.isEmpty() ? QString() : headers.first()->text(QAccessible::Name));
    }
    return names;
}

int AccessibilityClient::rowContaining(QAccessibleInterface* table, const QString& text)
{
    QAccessibleTableInterface* t = table ? table->tableInterface() : nullptr;
    if (!t)
        return -1;
    for (int row = 0; row < t->rowCount(); ++row)
        for (const QString& cell : rowTexts(table, row))
            if (cell.contains(text))
                return row;
    return -1;
}

QString AccessibilityClient::describe(QAccessibleInterface* from) const
{
    QString out;
    walk(from ? from : m_root, 0, [&](QAccessibleInterface* e, int depth) {
        out += QString(2 * (depth + 1), u' ') + accessibleRoleName(e->role()) + QStringLiteral(" '") + e->text(QAccessible::Name) + u'\'';
        const QString description = e->text(QAccessible::Description);
        if (!description.isEmpty())
            out += QStringLiteral(" [") + description + u']';
        out += u'\n';
    });
    return out.isEmpty() ? QStringLiteral("  (nothing)\n") : out;
}

} // namespace fwtest
