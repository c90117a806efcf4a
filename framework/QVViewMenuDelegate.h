#pragma once
// The common context-menu hook of the framework's views: a delegate that answers it decides the menu a
// view shows for an event (given the view's proposed menu; nil shows none). Found by a cross-cast from the
// view's delegate; nullopt means the delegate does not answer it.

#include "appkit/Menu.h"

#include <optional>

namespace NS {
class Event;
class View;
}

class QVViewMenuDelegate {
public:
    virtual ~QVViewMenuDelegate() = default;
    virtual std::optional<NS::Ref<NS::Menu>> willReturnMenu(NS::View* view, const NS::Ref<NS::Menu>& menu, const NS::Ref<NS::Event>& event)
    {
        (void)view, (void)menu, (void)event;
        return std::nullopt;
    }
};
