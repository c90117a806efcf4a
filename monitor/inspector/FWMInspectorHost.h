#pragma once
// What the connection inspector needs of the monitor window's controller.

#include "appkit/Window.h"

class FWMInspectorHost {
public:
    virtual ~FWMInspectorHost() = default;
    virtual NS::Ref<NS::Window> window() = 0;
    // Adds a search token whose value is `value` to the monitor window's search field.
    virtual void appendSearchFieldTokenWithValue(const QString& value) = 0;
    // Applies the search field to the list.
    virtual void searchFieldAction(const NS::ObjectRef& sender) = 0;
};
