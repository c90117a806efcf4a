#pragma once
// Views and rollover tokens: every view that shows tokens gets one container view laid over it.

#include "foundation/Object.h"

namespace NS {
class View;
}
class QVRolloverTokenContainerView;

namespace QVRolloverTokenExtensions {

// The view's container view: its first subview of that class, or a new one with the view's bounds as frame,
// added above all other subviews and resizing with the view. Nil for a nil view.
NS::Ref<QVRolloverTokenContainerView> rolloverTokenContainerView(NS::View* view);

} // namespace QVRolloverTokenExtensions
