#pragma once
// A button that opens its menu on mouse-down (and on a click performed by code or by accessibility): the
// button stays highlighted while the menu is open, the menu opens at the button's top right corner, and a
// delegate may replace the menu for each event. After a nib made it, its cell becomes a QVMenuButtonCell.

#include "QVTemplateImageButtonCell.h"

#include "appkit/Button.h"
#include "appkit/ButtonCell.h"
#include "appkit/Nib.h"

#include <optional>

class QVMenuButtonDelegate {
public:
    virtual ~QVMenuButtonDelegate() = default;
    // The menu to show instead of `menu` (nil: none); nullopt: the delegate does not answer.
    virtual std::optional<NS::Ref<NS::Menu>> viewWillReturnMenu(NS::View* view, const NS::Ref<NS::Menu>& menu,
                                                                const NS::Ref<NS::Event>& event)
    {
        (void)view, (void)menu, (void)event;
        return std::nullopt;
    }
};

class QVMenuButton : public NS::Button, public NS::NibAwaking {
    NS_OBJECT(QVMenuButton, NS::Button)
public:
    using NS::Button::Button;

    std::shared_ptr<QVMenuButtonDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<QVMenuButtonDelegate>& delegate) { m_delegate = delegate; }

    // Highlights the button, pops up menuForEvent(event) at (width - 1, 0) and removes the highlight when the
    // menu has closed.
    void popUpWithEvent(const NS::Ref<NS::Event>& event);

    NS::Ref<NS::Menu> menuForEvent(const NS::Ref<NS::Event>& event) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void performClick(const NS::ObjectRef& sender) override;
    // A menu button to accessibility clients: pressing it opens the menu.
    NS::AccessibleView* makeAccessibleElement() override;
    void awakeFromNib() override;

private:
    std::weak_ptr<QVMenuButtonDelegate> m_delegate;
};

// The cell of a menu button: the accessibility press opens the menu.
class QVMenuButtonCell : public QVTemplateImageButtonCell {
    NS_OBJECT(QVMenuButtonCell, QVTemplateImageButtonCell)
public:
    QVMenuButtonCell() = default;
    explicit QVMenuButtonCell(const NS::ButtonCell& other) : QVTemplateImageButtonCell(other) {}

    // Any action opens the control's menu; answers whether there was a menu button to open.
    bool accessibilityPerformAction(const QString& action);
    NS::ObjectRef copy() const override { return NS::make<QVMenuButtonCell>(*this); }
};
