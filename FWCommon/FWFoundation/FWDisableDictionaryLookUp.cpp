#include "FWDisableDictionaryLookUp.h"

#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/TextView.h"

void FWRemoveDictionaryLookUpItems(NS::Menu& menu)
{
    const std::vector<NS::Ref<NS::MenuItem>> items = menu.itemArray();
    menu.removeAllItems();
    for (const auto& item : items) {
        const QString action = item->action();
        if (action == QLatin1String(FWLookUpDefiniteRangeAction) || action == QLatin1String(FWLookUpIndefiniteRangeAction))
            continue;
        menu.addItem(item);
    }
}

void FWInstallDictionaryLookUpFilter() { NS::TextView::setContextMenuFilter(FWRemoveDictionaryLookUpItems); }
