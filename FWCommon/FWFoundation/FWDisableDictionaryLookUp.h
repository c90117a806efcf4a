#pragma once
// Text views offer no dictionary look-up: their context menus lose the items whose action looks the
// selection up in the dictionary, the other items keep their order.

namespace NS {
class Menu;
}

inline constexpr const char* FWLookUpDefiniteRangeAction = "lookUpDefiniteRangeInDictionaryFromMenu:";
inline constexpr const char* FWLookUpIndefiniteRangeAction = "lookUpIndefiniteRangeInDictionaryFromMenu:";

// Removes the look-up items from `menu`.
void FWRemoveDictionaryLookUpItems(NS::Menu& menu);
// Applies it to every text view's context menu (once per process; FWApplication does).
void FWInstallDictionaryLookUpFilter();
