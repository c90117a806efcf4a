#pragma once
// One page of a tab view: an identifier (any value), a label (the tab's title) and the view shown while it
// is selected.

#include "foundation/Object.h"

#include <QString>
#include <QVariant>

namespace NS {

class TabView;
class View;

class TabViewItem : public Object {
    NS_OBJECT(TabViewItem, Object)
public:
    TabViewItem() = default;
    explicit TabViewItem(const QVariant& identifier) : m_identifier(identifier) {}

    QVariant identifier() const { return m_identifier; }
    void setIdentifier(const QVariant& identifier) { m_identifier = identifier; }
    QString label() const { return m_label; }
    void setLabel(const QString& label);
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& tip) { m_toolTip = tip; }
    Ref<View> view() const { return m_view; }
    void setView(const Ref<View>& view);
    TabView* tabView() const { return m_tabView; }
    Weak<View> initialFirstResponder;

private:
    friend class TabView;
    QVariant m_identifier;
    QString m_label, m_toolTip;
    Ref<View> m_view;
    TabView* m_tabView = nullptr;
};

} // namespace NS
