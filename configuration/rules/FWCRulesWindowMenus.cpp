// The rules window's commands as actions of the responder chain, their validation, and the rules table's
// context menu. The window controller is its window's next responder, so menu items, toolbar items and the
// context menu's items (all without a target but "Allow" and "Deny") reach it through the chain; what each
// command does and when it is offered is the rule commands' (FWCRuleCommands) and the backup commands'.

#include "FWCRulesWindowController.h"
#include "FWCWindowTexts.h"

#include "FWCRuleBackupCommands.h"
#include "FWCTopbarController.h"

#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "appkit/Control.h"
#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/ToolbarItem.h"

namespace {

// The tag of the item that sent an action (menu item, toolbar item or control); 0 for anything else.
int senderTag(const NS::ObjectRef& sender)
{
    if (auto* item = dynamic_cast<NS::ValidatedUserInterfaceItem*>(sender.get()))
        return int(item->tag());
    if (auto* toolbarItem = dynamic_cast<NS::ToolbarItem*>(sender.get()))
        return int(toolbarItem->tag());
    if (auto* control = dynamic_cast<NS::Control*>(sender.get()))
        return int(control->tag());
    return 0;
}

// A new rule asked for from the toolbar with Option held is one for the selection's program.
bool fromToolbarWithOption(const NS::ObjectRef& sender)
{
    if (!dynamic_cast<NS::ToolbarItem*>(sender.get()))
        return false;
    const auto app = NS::Application::sharedApplicationIfExists();
    const auto event = app ? app->currentEvent() : nullptr;
    return event && (event->modifierFlags() & NS::EventModifierFlagOption);
}

// The current event is a double click with the Command key (Ctrl here) held: it changes the selection in the
// table and opens no inspector.
bool isCommandDoubleClick()
{
    const auto app = NS::Application::sharedApplicationIfExists();
    const auto event = app ? app->currentEvent() : nullptr;
    return event && (event->type() == NS::EventType::LeftMouseDown || event->type() == NS::EventType::LeftMouseUp) &&
           event->clickCount() > 1 && (event->modifierFlags() & NS::EventModifierFlagCommand);
}

} // namespace

NS::ActionHandler FWCRulesWindowController::actionHandler(const QString& action)
{
    using Command = void (*)(FWCRulesWindowController&, const NS::ObjectRef&);
    struct Entry {
        const char16_t* action;
        Command command;
    };
    // The rule commands act on the window's selection; they exist once the window is set up for a document.
    static const Entry ruleCommands[] = {
        {u"enable:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->enable(); }},
        {u"disable:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->disable(); }},
        {u"approve:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->approve(); }},
        {u"edit:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->edit(isCommandDoubleClick()); }},
        {u"newRule:",
         [](FWCRulesWindowController& w, const NS::ObjectRef& s) { w.m_commands->newRule(fromToolbarWithOption(s)); }},
        {u"newRuleForSelection:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->newRuleForSelection(); }},
        {u"duplicate:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->duplicate(); }},
        {u"delete:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->deleteRules(); }},
        {u"cut:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->cut(); }},
        {u"copy:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->copy(); }},
        {u"paste:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->paste(); }},
        {u"pasteToSelection:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->pasteToSelection(); }},
        {u"turnIntoPermanentRule:",
         [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->turnIntoPermanentRule(); }},
        {u"turnIntoGlobalRule:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->turnIntoGlobalRule(); }},
        {u"restoreHelpText:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->restoreHelpText(); }},
        {u"showInFinder:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->showInFinder(); }},
        {u"copyProcessPath:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->copyProcessPath(); }},
        {u"focusOnRulesAffectingSelection:",
         [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->focusOnRulesAffectingSelection(); }},
        {u"searchRules:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->searchRules(); }},
        {u"searchAllRules:",
         [](FWCRulesWindowController& w, const NS::ObjectRef&) {
             w.m_commands->searchAllRules();
             // Emptying the search for the new scope ended the field's editing: the keyboard goes back to it.
             if (w.searchItem())
                 w.focusSearchField();
         }},
        {u"takeSortOrderFrom:",
         [](FWCRulesWindowController& w, const NS::ObjectRef& s) { w.m_commands->takeSortOrderFrom(senderTag(s)); }},
        {u"takeFilterScopeFrom:",
         [](FWCRulesWindowController& w, const NS::ObjectRef& s) { w.m_commands->takeFilterScopeFrom(senderTag(s)); }},
        {u"changeFilterStringScope:",
         [](FWCRulesWindowController& w, const NS::ObjectRef& s) { w.m_commands->changeFilterStringScope(senderTag(s)); }},
        {u"selectGroups:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->selectGroups(); }},
        {u"moveLeft:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->moveLeft(); }},
        {u"moveRight:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->moveRight(); }},
        {u"selectPreviousGroup:",
         [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->selectPreviousGroup(false); }},
        {u"selectPreviousGroupAndModifySelection:",
         [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->selectPreviousGroup(true); }},
        {u"selectNextGroup:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->selectNextGroup(false); }},
        {u"selectNextGroupAndModifySelection:",
         [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->selectNextGroup(true); }},
        {u"refresh:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->refresh(); }},
        {u"toggleDisabledRulesVisibility:",
         [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->toggleDisabledRulesVisibility(); }},
        {u"toggleRuleEditingEnabled:",
         [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_commands->toggleRuleEditingEnabled(); }},
    };
    static const Entry backupCommands[] = {
        {u"exportToBackup:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_backupCommands->exportToBackup(); }},
        {u"importFromBackup:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_backupCommands->importFromBackup(); }},
        {u"restoreFactoryDefaults:",
         [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_backupCommands->restoreFactoryDefaults(); }},
        {u"repairProcessPath:", [](FWCRulesWindowController& w, const NS::ObjectRef&) { w.m_backupCommands->repairProcessPath(); }},
    };
    const auto handlerFor = [this](Command command) -> NS::ActionHandler {
        const NS::Weak<NS::Object> weak = self();
        return [this, weak, command](const NS::ObjectRef& sender) {
            if (const auto keep = weak.lock())
                command(*this, sender);
        };
    };
    if (m_commands)
        for (const Entry& entry : ruleCommands)
            if (action == entry.action)
                return handlerFor(entry.command);
    if (m_backupCommands)
        for (const Entry& entry : backupCommands)
            if (action == entry.action)
                return handlerFor(entry.command);
    if (auto handler = sidebarActionHandler(action))
        return handler;
    return NS::WindowController::actionHandler(action);
}

std::optional<NS::Ref<NS::UndoManager>> FWCRulesWindowController::windowWillReturnUndoManager(NS::Window*)
{
    if (const auto doc = document())
        return doc->undoManager();
    return std::nullopt;
}

std::optional<bool> FWCRulesWindowController::validateUserInterfaceItem(NS::ValidatedUserInterfaceItem* item)
{
    if (!m_commands || !item)
        return NS::WindowController::validateUserInterfaceItem(item);
    return m_commands->validateUserInterfaceItem(item->action());
}

std::optional<bool> FWCRulesWindowController::validateMenuItem(NS::MenuItem* item)
{
    if (!m_commands || !item)
        return NS::WindowController::validateMenuItem(item);
    FWCRuleItemAppearance appearance;
    appearance.action = item->action();
    appearance.tag = int(item->tag());
    const bool enabled = m_commands->validateMenuItem(appearance);
    // The menu's lock item says what choosing it does, as the toolbar's lock does.
    if (appearance.action == u"toggleRuleEditingEnabled:")
        appearance.title = ruleAndProfileEditingAllowed() ? QStringLiteral("Prevent Changes") : QStringLiteral("Allow Changes");
    if (appearance.stateOn)
        item->setState(*appearance.stateOn ? NS::ControlStateValueOn : NS::ControlStateValueOff);
    if (!appearance.title.isNull())
        item->setTitle(FWCRulesWindowText(appearance.title));
    return enabled;
}

std::optional<bool> FWCRulesWindowController::validateToolbarItem(NS::ToolbarItem* item)
{
    if (!m_commands || !item)
        return NS::WindowController::validateToolbarItem(item);
    FWCRuleItemAppearance appearance;
    appearance.action = item->action();
    appearance.tag = int(item->tag());
    const bool enabled = m_commands->validateToolbarItem(appearance);
    if (!appearance.label.isNull())
        item->setLabel(FWCRulesWindowText(appearance.label));
    if (!appearance.toolTip.isNull())
        item->setToolTip(FWCRulesWindowText(appearance.toolTip));
    // Artwork that is missing keeps the item's image rather than leaving it blank.
    if (!appearance.imageName.isNull())
        if (const auto image = NS::Image::imageNamed(appearance.imageName))
            item->setImage(image);
    return enabled;
}

NS::Ref<NS::Menu> FWCRulesWindowController::rulesTableContextMenu()
{
    if (!m_commands)
        return nullptr;
    const QList<FWCRuleMenuItem> items = m_commands->contextMenuItems();
    if (items.isEmpty())
        return nullptr;
    auto menu = NS::make<NS::Menu>();
    for (const FWCRuleMenuItem& entry : items) {
        if (entry.separator) {
            menu->addItem(NS::MenuItem::separatorItem());
            continue;
        }
        QString title = FWCRulesWindowText(entry.titleKey);
        if (entry.titleKey.contains(QLatin1String("%@")))
            title.replace(QStringLiteral("%@"), entry.titleArgument);
        auto item = NS::make<NS::MenuItem>(title, entry.action, QString());
        item->setTag(entry.tag);
        if (entry.targetsTopBar)
            item->setTarget(m_topbar);
        menu->addItem(item);
    }
    return menu;
}
