#pragma once
// The connection list as assistive software reads it (appkit/AccessibleView.h): a list whose items are the
// lines in the order shown, each named by the text the line stands for (as it is copied: the application,
// then each connection's direction, peer, port, protocol and bytes), selected as the line is, and selected by
// its press the way a click on the line selects it alone.

#include "appkit/AccessibleView.h"

class FWMConnectionsView;

class FWMAccessibleConnectionsList final : public NS::AccessibleView {
public:
    explicit FWMAccessibleConnectionsList(FWMConnectionsView* view);
    FWMConnectionsView* list() const;

protected:
    QAccessible::Role accessibleRole() const override { return QAccessible::List; }
    QAccessible::State accessibleState() const override;
    int accessiblePartCount() const override;
    QAccessible::Role partRole(int) const override { return QAccessible::ListItem; }
    QString partName(int index) const override;
    NS::Rect partRect(int index) const override;
    QAccessible::State partState(int index) const override;
    QStringList partActions(int index) const override;
    void performPartAction(int index, const QString& name) override;
};
