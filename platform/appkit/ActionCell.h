#pragma once
// A cell that keeps a target (not retained; nil: the responder chain), an action (the selector text, e.g.
// "okPressed:") and a tag, and sends the action through its control.

#include "appkit/Cell.h"

namespace NS {

class ActionCell : public Cell {
    NS_OBJECT(ActionCell, Cell)
public:
    using Cell::Cell;

    QString action() const override { return m_action; }
    void setAction(const QString& action) override { m_action = action; }
    ObjectRef target() const override { return m_target.lock(); }
    void setTarget(const ObjectRef& target) override { m_target = target; }
    long tag() const override { return m_tag; }
    void setTag(long tag) override { m_tag = tag; }
    // Sends the action from the control view (or from the cell when it has none).
    bool sendAction();

    ObjectRef copy() const override { return make<ActionCell>(*this); }

private:
    QString m_action;
    Weak<Object> m_target;
    long m_tag = 0;
};

} // namespace NS
