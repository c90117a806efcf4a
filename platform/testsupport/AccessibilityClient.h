#pragma once
// Tests read a program's windows as assistive software does: through Qt's accessibility interfaces, which the
// AT-SPI bridge turns into what a screen reader asks over the bus. From the window's element a client walks
// the children, reads roles, names, descriptions, values and states, reads tables by rows and cells through
// their table interface, and acts through the action interface (a press, a toggle), never by calling a
// handler. While the program keeps assistive software out, the walk finds nothing and actions do nothing.

#include "appkit/Window.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace fwtest {

class AccessibilityClient {
public:
    // The window's element (that of its Qt widget); the window must have been shown once.
    explicit AccessibilityClient(const NS::Ref<NS::Window>& window);

    QAccessibleInterface* window() const { return m_root; }

    // Every element under the window, depth first, as a client lists them (the window's own not included).
    std::vector<QAccessibleInterface*> elements() const;
    // The elements under `from` (nil: the window), depth first, that pass `match`.
    std::vector<QAccessibleInterface*> findAll(const std::function<bool(QAccessibleInterface*)>& match,
                                               QAccessibleInterface* from = nullptr) const;
    // The elements of that role, and with that name when one is given.
    std::vector<QAccessibleInterface*> findAll(QAccessible::Role role, const QString& name = {},
                                               QAccessibleInterface* from = nullptr) const;
    // The one element of that role and name; nil (and a test failure listing what is there) when there is none.
    QAccessibleInterface* find(QAccessible::Role role, const QString& name, QAccessibleInterface* from = nullptr) const;

    // The element's action names (empty when it has no action interface).
    static QStringList actions(QAccessibleInterface* element);
    // Does the action through the element's action interface, as a client asks it to; answers whether the
    // element offered it. The main run loop runs one pass after, as it would before the next question.
    static bool act(QAccessibleInterface* element, const QString& action);
    static bool press(QAccessibleInterface* element) { return act(element, QAccessibleActionInterface::pressAction()); }

    // --- tables and trees, through the table interface ---
    // The texts of a row's cells, in column order (a cell's name, else its value).
    static QStringList rowTexts(QAccessibleInterface* table, int row);
    // The column headers' names.
    static QStringList columnHeaders(QAccessibleInterface* table);
    // The row (its first cell) whose cells' texts contain `text`; -1 when none does.
    static int rowContaining(QAccessibleInterface* table, const QString& text);

    // One line per element ("  role 'name' [description]"), indented by depth, for failure messages.
    QString describe(QAccessibleInterface* from = nullptr) const;

private:
    void walk(QAccessibleInterface* element, int depth, const std::function<void(QAccessibleInterface*, int)>& visit) const;

    QAccessibleInterface* m_root = nullptr;
};

// A role's name as Qt spells it ("PushButton"), for messages.
QString accessibleRoleName(QAccessible::Role role);

} // namespace fwtest
