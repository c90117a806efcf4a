#include "appkit/AppKitHooks.h"

#include "appkit/Menu.h"
#include "appkit/Nib.h"
#include "appkit/Text.h"
#include "appkit/View.h"
#include "appkit/ViewLayerHosting.h"
#include "appkit/Window.h"

namespace NS {

void AppKitHooks::install()
{
    static const bool installed = [] {
        Window::setFieldEditorFactory([] {
            auto editor = make<Text>(makeRect(0, 0, 10, 10));
            editor->setFieldEditor(true);
            return std::static_pointer_cast<View>(editor);
        });
        View::setContextMenuPresenter([](const Ref<Menu>& menu, const Ref<Event>& event, View* view) {
            Menu::popUpContextMenu(menu, event, view);
        });
        ViewLayerHosting::install();
        Nib::installWindowControllerLoader();
        return true;
    }();
    (void)installed;
}

namespace {
[[maybe_unused]] const bool installedAtStart = (AppKitHooks::install(), true);
} // namespace

} // namespace NS
