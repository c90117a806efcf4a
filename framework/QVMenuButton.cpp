#include "QVMenuButton.h"

#include "appkit/AccessibleControls.h"
#include "appkit/Menu.h"

NS_DEFINE_CLASS(QVMenuButton, 0)
NS_DEFINE_CLASS(QVMenuButtonCell, 0)

void QVMenuButton::popUpWithEvent(const NS::Ref<NS::Event>& event)
{
    auto keep = self();
    highlight(true);
    if (const auto menu = menuForEvent(event))
        menu->popUpMenuPositioningItem(nullptr, NS::makePoint(bounds().size.width - 1, 0), this);
    highlight(false);
}

NS::Ref<NS::Menu> QVMenuButton::menuForEvent(const NS::Ref<NS::Event>& event)
{
    NS::Ref<NS::Menu> menu = NS::Button::menuForEvent(event);
    if (const auto d = m_delegate.lock())
        if (auto replaced = d->viewWillReturnMenu(this, menu, event))
            return *replaced;
    return menu;
}

void QVMenuButton::mouseDown(const NS::Ref<NS::Event>& event) { popUpWithEvent(event); }

void QVMenuButton::performClick(const NS::ObjectRef&) { popUpWithEvent(nullptr); }

NS::AccessibleView* QVMenuButton::makeAccessibleElement() { return new NS::AccessibleMenuButton(this); }

void QVMenuButton::awakeFromNib()
{
    const auto current = buttonCell();
    if (!current || std::dynamic_pointer_cast<QVMenuButtonCell>(current))
        return;
    setCell(NS::make<QVMenuButtonCell>(*current));
}

bool QVMenuButtonCell::accessibilityPerformAction(const QString&)
{
    auto* button = dynamic_cast<QVMenuButton*>(controlView());
    if (!button)
        return false;
    button->popUpWithEvent(nullptr);
    return true;
}
