#pragma once
// Connects views to the Core Animation layer tree: a layer-backed view (setWantsLayer) gets a backing layer
// whose bounds follow the view's, whose changes redraw the view, and whose implicit animations are off
// unless an AnimationContext group allows them. A layer-backed view draws into its backing layer: the
// layer's background and contents lie under drawRect's drawing, its border and sublayers (and the subviews)
// over it. A hosted layer tree (setLayer) is drawn over drawRect. Layer contents may be NS::Images. Installed with the other hooks by AppKitHooks::install();
// install() may be called again safely.

namespace NS {

class ViewLayerHosting {
public:
    static void install();
};

} // namespace NS
