#pragma once
// Installs what the controls, menus, nibs and layers add to the view/window core through its hooks: the
// windows' field editor (NS::Text), the context-menu presenter of views (Menu::popUpContextMenu), the layer
// hooks of views (ViewLayerHosting) and the nib loader of window controllers (Nib). Done before main() in
// every program that links the controls, and safe to call again (Application start-up should call it too,
// so that a program using only views and windows gets them as well).

namespace NS {

class AppKitHooks {
public:
    static void install();
};

} // namespace NS
