// The rules window's toolbar: new rule, the editing lock, showing disabled rules, the search field and the
// info sidebar. The window is made in code, so its toolbar description (the same dictionary a toolbar file
// holds) is made here too, localized with the window's strings table. The window's controller is the
// items' target and validates them; the search field is bound to the controller's search string, so
// hiding the toolbar drops the search, and its menu picks what the search looks at.

#include "FWCRulesWindowController.h"
#include "FWCWindowTexts.h"

#include "QVToolbar.h"

#include "appkit/KeyValueBinding.h"
#include "appkit/SearchField.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/KeyValueCoding.h"

NS_PROPERTIES(FWCRulesWindowController,
              NS::attribute("filterString", &FWCRulesWindowController::filterString, &FWCRulesWindowController::setFilterString))

namespace {

const QString SearchItemIdentifier = QStringLiteral("Search");

QVariantMap item(const QString& label, const QString& toolTip, const QString& action, const QString& imageName)
{
    return {{QStringLiteral("label"), label},
            {QStringLiteral("toolTip"), toolTip},
            {QStringLiteral("action"), action},
            {QStringLiteral("imageName"), imageName}};
}

QVariantMap rulesWindowToolbarDescription()
{
    // The search menu's items are tagged 0 to 6 in order: the search scopes (all fields, process, exact
    // process name, rule, folder, bundle identifier, notes).
    const QVariantMap searchField{
        {QStringLiteral("class"), QStringLiteral("NSSearchField")},
        {QStringLiteral("placeholderString"), QStringLiteral("Search")},
        {QStringLiteral("sendsSearchStringImmediately"), true},
        {QStringLiteral("binding"), QVariantMap{{QStringLiteral("name"), NS::ValueBinding}, {QStringLiteral("keyPath"), QStringLiteral("filterString")}}},
        {QStringLiteral("menu"),
         QVariantMap{{QStringLiteral("action"), QStringLiteral("changeFilterStringScope:")},
                     {QStringLiteral("itemTitles"), QStringList{QStringLiteral("All Fields"), QStringLiteral("Process"),
                                                                QStringLiteral("Process (exact)"), QStringLiteral("Rule"),
                                                                QStringLiteral("Folder"), QStringLiteral("Bundle ID"),
                                                                QStringLiteral("Notes")}}}},
        {QStringLiteral("minSize"), QStringLiteral("{140, 22}")},
        {QStringLiteral("maxSize"), QStringLiteral("{240, 22}")},
    };
    const QStringList items{QStringLiteral("NewRule"),
                            QStringLiteral("Lock"),
                            QStringLiteral("DisabledRules"),
                            QStringLiteral("NSToolbarFlexibleSpaceItemIdentifier"),
                            SearchItemIdentifier,
                            QStringLiteral("Info")};
    return {
        {QStringLiteral("toolbarIdentifier"), QStringLiteral("RulesWindowToolbar")},
        {QStringLiteral("displayMode"), QStringLiteral("NSToolbarDisplayModeIconAndLabel")},
        {QStringLiteral("allowedItemIdentifiers"), items},
        {QStringLiteral("defaultItemIdentifiers"), items},
        {QStringLiteral("itemInfoByIdentifier"),
         QVariantMap{
             // Validation sets the lock's, the disabled rules' and the info item's texts and images by state.
             {QStringLiteral("NewRule"), item(QStringLiteral("New Rule"), QStringLiteral("Create a new rule"),
                                              QStringLiteral("newRule:"), QStringLiteral("NewRule"))},
             {QStringLiteral("Lock"), item(QStringLiteral("Prevent Changes"), QStringLiteral("Click the lock to prevent further changes"),
                                           QStringLiteral("toggleRuleEditingEnabled:"), QStringLiteral("LockOpen"))},
             {QStringLiteral("DisabledRules"), item(QStringLiteral("Hide Disabled"), QStringLiteral("Hide disabled rules"),
                                                    QStringLiteral("toggleDisabledRulesVisibility:"),
                                                    QStringLiteral("DisabledRulesVisibilityOn"))},
             {QStringLiteral("Info"), item(QStringLiteral("Info"), QStringLiteral("Hide info sidebar"), QStringLiteral("toggleInfoSidebar:"),
                                           QStringLiteral("ToggleRightSidebar"))},
             {SearchItemIdentifier, QVariantMap{{QStringLiteral("label"), QStringLiteral("Search")},
                                                {QStringLiteral("paletteLabel"), QStringLiteral("Search")},
                                                {QStringLiteral("view"), searchField}}},
         }},
    };
}

// The search field's placeholder and the item's label for a search scope.
QString searchTextForScope(int scope)
{
    switch (scope) {
    case 1: return QStringLiteral("Search Process");
    case 2: return QStringLiteral("Search Process (exact)");
    case 3: return QStringLiteral("Search Rule");
    case 4: return QStringLiteral("Search Folder");
    case 5: return QStringLiteral("Search Bundle ID");
    case 6: return QStringLiteral("Search Notes");
    default: return QStringLiteral("Search");
    }
}

} // namespace

void FWCRulesWindowController::attachToolbar()
{
    auto delegate = QVToolbarDelegate::delegateWithConfiguration(rulesWindowToolbarDescription());
    delegate->localizeEntries(QStringLiteral("RulesWindow"), NS::Bundle::mainBundle());
    delegate->attachToWindow(window());
    updateSearchItem();
}

NS::Ref<NS::ToolbarItem> FWCRulesWindowController::searchItem()
{
    const auto toolbar = isWindowLoaded() ? window()->toolbar() : nullptr;
    return toolbar ? QVToolbarItemWithIdentifier(*toolbar, SearchItemIdentifier) : nullptr;
}

void FWCRulesWindowController::updateSearchItem()
{
    const auto item = searchItem();
    auto* field = item ? dynamic_cast<NS::SearchField*>(item->view().get()) : nullptr;
    if (!field)
        return;
    const QString text = FWCRulesWindowText(searchTextForScope(filterStringScope()));
    field->setPlaceholderString(text);
    item->setLabel(text);
}

bool FWCRulesWindowController::focusSearchField()
{
    const auto item = searchItem();
    if (!item || !item->view())
        return false;
    // A hidden toolbar comes back for the search.
    window()->toolbar()->setVisible(true);
    window()->makeFirstResponder(item->view());
    return true;
}

void FWCRulesWindowController::setFilterStringScope(int tag)
{
    if (tag == filterStringScope())
        return;
    m_arranger->setFilterStringScope(tag); // the rules are arranged again on the next turn of the run loop
    updateSearchItem();
}

void FWCRulesWindowController::setFilterString(const QString& text)
{
    const QString before = m_arranger->filterString();
    if (text == before && text.isNull() == before.isNull())
        return;
    // The search field shows a search string set from anywhere (a command, the sidebar).
    willChangeValueForKey(QStringLiteral("filterString"));
    m_arranger->setFilterString(text);
    didChangeValueForKey(QStringLiteral("filterString"));
}
