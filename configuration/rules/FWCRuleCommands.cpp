#include "FWCRuleCommands.h"

#include "FWCDocument.h"
#include "FWCRightRequest.h"
#include "FWCRuleSuggestions.h"

#include "FWAuthorizationRights.h"
#include "FWMiscFoundationFunctions.h"
#include "FWSharedNotificationNames.h"
#include "FWSimulatorAppNames.h"
#include "FWUserDefaults.h"
#include "FWCWindowTexts.h"
#include "QVModelObjectContext.h"

#include "appkit/Pasteboard.h"
#include "foundation/Date.h"
#include "foundation/Error.h"

#include <QFileInfo>
#include <QStringTokenizer>

#include <algorithm>

namespace {

using Rules = QList<NS::Ref<FWCRule>>;
using Predicate = std::function<bool(const FWCRule&)>;

bool anyMatches(const Rules& rules, const Predicate& predicate)
{
    return std::any_of(rules.begin(), rules.end(), [&](const NS::Ref<FWCRule>& r) { return predicate(*r); });
}

Rules filtered(const Rules& rules, const Predicate& predicate)
{
    Rules out;
    for (const auto& rule : rules)
        if (predicate(*rule))
            out.append(rule);
    return out;
}

// Without global editing, the rules of all users are left alone.
bool editableScope(const FWCRule& rule)
{
    return FWCRuleCommands::globalEditingAllowed() || rule.processOwnerScope() != FWCProcessOwnerScopeAnyone;
}

QVModelObjectContext::Objects asObjects(const Rules& rules)
{
    QVModelObjectContext::Objects objects;
    objects.reserve(rules.size());
    for (const auto& rule : rules)
        objects.append(rule);
    return objects;
}

// The value all rules share; nullopt when they differ or there are none.
template <class F>
auto sharedValue(const Rules& rules, F value) -> std::optional<decltype(value(*rules.first()))>
{
    if (rules.isEmpty())
        return std::nullopt;
    auto first = value(*rules.first());
    for (const auto& rule : rules)
        if (value(*rule) != first)
            return std::nullopt;
    return first;
}

} // namespace

bool FWCRuleCommands::globalEditingAllowed() { return FWUserDefaults::sharedInstance()->boolForKey(FWAllowGlobalEditing); }

FWCRuleCommands::FWCRuleCommands(FWCDocument& document, FWCRuleSelection& window)
    : m_document(document)
    , m_window(window)
{
}

// --- selection queries ---------------------------------------------------------------------------------------

QList<NS::Ref<FWCRule>> FWCRuleCommands::editableSelectedRules() const
{
    const Rules rules = m_window.selectedRules();
    if (!editingAllowed() || rules.isEmpty())
        return {};
    if (!sharedValue(rules, [](const FWCRule& r) { return r.direction(); }))
        return {};
    return rules;
}

QString FWCRuleCommands::selectedProcessName() const
{
    return sharedValue(m_window.selectedRules(), [](const FWCRule& r) { return r.processName(); }).value_or(QString());
}

QString FWCRuleCommands::selectedProcessPath() const
{
    QString path = selectedProcessPathForCreatingNewRule();
    if (FWIsSimulatorAppName(path))
        return FWPathForSimulatorAppName(path);
    return path;
}

QString FWCRuleCommands::selectedProcessPathForCreatingNewRule() const
{
    return sharedValue(m_window.selectedRules(), [](const FWCRule& r) { return r.processPath(); }).value_or(QString());
}

bool FWCRuleCommands::isSingleProcessPathSelected() const
{
    return !selectedProcessPathForCreatingNewRule().isNull();
}

bool FWCRuleCommands::selectedRulesReferToSameProcessPath() const
{
    // No selection counts as a marker, as the array controller answers one.
    const Rules rules = m_window.selectedRules();
    return sharedValue(rules, [](const FWCRule& r) { return r.processPath(); }).has_value();
}

bool FWCRuleCommands::selectedRulesContainSuggestions() const
{
    return anyMatches(m_window.selectedRules(), [](const FWCRule& r) { return r.suggestionType() != 0; });
}

bool FWCRuleCommands::selectionContainsCustomHelpText() const
{
    return anyMatches(m_window.selectedRules(),
                      [](const FWCRule& r) { return !r.customHelpText().isNull() && !r.helpText().isNull(); });
}

bool FWCRuleCommands::selectionContainsUnapprovedRules() const
{
    return anyMatches(m_window.selectedRules(), [](const FWCRule& r) { return !r.isApproved(); });
}

bool FWCRuleCommands::selectionContainsProtectedRules() const
{
    return anyMatches(m_window.selectedRules(), [](const FWCRule& r) { return r.isProtected(); });
}

bool FWCRuleCommands::selectionContainsEnabledProtectedRules() const
{
    return anyMatches(m_window.selectedRules(), [](const FWCRule& r) { return r.isEnabled() && r.isProtected(); });
}

bool FWCRuleCommands::selectionContainsTemporaryRules(bool temporary) const
{
    return anyMatches(m_window.selectedRules(), [=](const FWCRule& r) { return r.isTemporaryRule() == temporary; });
}

bool FWCRuleCommands::selectionContainsInvalidRules() const
{
    return anyMatches(m_window.selectedRules(), [](const FWCRule& r) { return !r.isValid(); });
}

bool FWCRuleCommands::selectionContainsInvalidRulesOnly() const
{
    return !anyMatches(m_window.selectedRules(), [](const FWCRule& r) { return r.isValid(); });
}

bool FWCRuleCommands::selectionContainsGlobalRules(bool global) const
{
    return anyMatches(m_window.selectedRules(), [=](const FWCRule& r) { return r.isGlobal() == global; });
}

bool FWCRuleCommands::selectionContainsEnabledRulesRespectingGlobalEditing(bool enabled) const
{
    return anyMatches(m_window.selectedRules(),
                      [=](const FWCRule& r) { return r.isEnabled() == enabled && editableScope(r); });
}

bool FWCRuleCommands::selectionContainsRulesWithProfile() const
{
    return anyMatches(m_window.selectedRules(), [](const FWCRule& r) { return bool(r.profile()); });
}

std::optional<FWCRuleAlertText> FWCRuleCommands::alertForModification(qint64 modification, const Rules& rules)
{
    QString kind;
    const qsizetype protectedCount =
        std::count_if(rules.begin(), rules.end(), [](const NS::Ref<FWCRule>& r) { return r->isProtected(); });
    if (protectedCount > 0) {
        kind = protectedCount == 1 ? QStringLiteral("ProtectedRule") : QStringLiteral("ProtectedRules");
    } else {
        if (FWCRuleCommands::globalEditingAllowed())
            return std::nullopt;
        const qsizetype globalCount =
            std::count_if(rules.begin(), rules.end(), [](const NS::Ref<FWCRule>& r) { return r->isGlobal(); });
        if (globalCount == 0)
            return std::nullopt;
        kind = globalCount == 1 ? QStringLiteral("GlobalRule") : QStringLiteral("GlobalRules");
    }
    QString operation;
    switch (modification) {
    case 0: operation = QStringLiteral("SetProfile"); break;
    case 1: operation = QStringLiteral("RemoveProfile"); break;
    case 2: operation = QStringLiteral("Delete"); break;
    default: break;
    }
    return FWCRuleAlertText{QStringLiteral("alertMessageCannot") + operation + kind,
                            QStringLiteral("alertInfoCannot") + operation + kind};
}

bool FWCRuleCommands::canDeleteRules(const Rules& rules, std::optional<FWCRuleAlertText>* alert) const
{
    if (alert)
        alert->reset();
    if (!editingAllowed())
        return false;
    auto refusal = alertForModification(2, rules);
    if (alert)
        *alert = refusal;
    return !refusal;
}

// --- operations ----------------------------------------------------------------------------------------------

void FWCRuleCommands::approveRulesAndUnderlyingRules(const Rules& rules)
{
    for (const auto& rule : rules) {
        rule->setValueForKey(true, QStringLiteral("approved"));
        // A grouped suggestion stands for the suggested rules under it.
        for (const auto& underlying : FWCRuleUnderlyingRuleList(*rule))
            underlying->setValueForKey(true, QStringLiteral("approved"));
    }
}

void FWCRuleCommands::newRuleForProcessPath(const QString& path)
{
    auto rule = m_document.createNewRuleWithProfile(m_window.filterProfile());
    if (!rule)
        return;
    if (!path.isNull())
        rule->setProcessPath(path);
    m_window.runInspector({rule}, true);
}

void FWCRuleCommands::enableRules(bool on, bool unprotectedOnly)
{
    const Rules rules = filtered(m_window.selectedRules(), [=](const FWCRule& r) {
        return editableScope(r) && (!unprotectedOnly || !r.isProtected());
    });
    // Key-value coding, so that the context records every change for undo and saving.
    for (const auto& rule : rules)
        rule->setValueForKey(on, QStringLiteral("enabled"));
}

void FWCRuleCommands::enableSelectedRules(bool on)
{
    if (!editingAllowed() || !m_window.disabledRulesVisibility())
        return;
    if (on || !selectionContainsEnabledProtectedRules())
        enableRules(on, false);
    else
        m_window.presentErrorSheet(disableProtectedRuleError());
}

NS::Ref<NS::Error> FWCRuleCommands::disableProtectedRuleError() const
{
    // The error is shown as it is: its texts are the shipped ones, not their keys.
    QStringList options{FWCRulesWindowText(QStringLiteral("Disable Anyway")), FWCRulesWindowText(QStringLiteral("Cancel"))};
    if (anyMatches(m_window.selectedRules(), [](const FWCRule& r) { return !r.isProtected() && editableScope(r); }))
        options << FWCRulesWindowText(QStringLiteral("Disable Unprotected Rules Only"));
    return NS::Error::errorWithDomain(
        FWCRuleErrorDomain, 0,
        {{NS::LocalizedDescriptionKey, FWCRulesWindowText(QStringLiteral("_disableProtectedRuleAlertMessageText"))},
         {NS::LocalizedRecoverySuggestionErrorKey, FWCRulesWindowText(QStringLiteral("_disableProtectedRuleAlertInformativeText"))},
         {NS::LocalizedRecoveryOptionsErrorKey, options}});
}

NS::Ref<NS::Error> FWCRuleCommands::willPresentError(const NS::Ref<NS::Error>& error) const
{
    if (error && error->domain() == FWCRuleErrorDomain && error->code() == 0)
        return disableProtectedRuleError();
    return error;
}

bool FWCRuleCommands::attemptRecoveryFromError(const NS::Ref<NS::Error>& error, int optionIndex)
{
    if (!error || error->domain() != FWCRuleErrorDomain || error->code() != 0)
        return false;
    if (optionIndex == 0)
        enableRules(false, false);
    else if (optionIndex == 2)
        enableRules(false, true);
    return optionIndex == 0 || optionIndex == 2;
}

// --- commands ------------------------------------------------------------------------------------------------

void FWCRuleCommands::approve()
{
    approveRulesAndUnderlyingRules(m_window.selectedRules());
}

void FWCRuleCommands::edit(bool commandDoubleClick)
{
    // A Command double-click in the table does not open the inspector.
    if (commandDoubleClick)
        return;
    const Rules rules = editableSelectedRules();
    if (rules.isEmpty()) {
        m_window.beep();
        return;
    }
    approveRulesAndUnderlyingRules(rules);
    m_window.runInspector(rules, false);
}

void FWCRuleCommands::newRule(bool fromToolbarWithOption)
{
    newRuleForProcessPath(fromToolbarWithOption ? selectedProcessPathForCreatingNewRule() : QString());
}

void FWCRuleCommands::newRuleForSelection()
{
    newRuleForProcessPath(selectedProcessPathForCreatingNewRule());
}

void FWCRuleCommands::duplicate()
{
    const Rules rules = m_window.selectedRules();
    if (rules.isEmpty() || selectedRulesContainSuggestions() || !selectedRulesReferToSameProcessPath())
        return;
    const QVariant now = QVariant::fromValue(NS::Date::now());
    const bool keepOwner = FWCRuleCommands::globalEditingAllowed();
    Rules copies;
    for (const auto& rule : rules) {
        auto copy = std::dynamic_pointer_cast<FWCRule>(rule->duplicate());
        if (!copy)
            continue;
        copy->setCreationDate(now);
        copy->setGlobal(false);
        copy->setProtected(false);
        copy->setApproved(true);
        copy->setOrigin(4);
        copy->turnIntoPermanentRule();
        if (keepOwner)
            copy->setUserID(rule->userID());
        if (rule->isFactoryRule()) {
            copy->setFactoryIdentifier(0);
            copy->setHelpText(QString());
        }
        copies.append(copy);
    }
    m_window.runInspector(copies, true);
}

void FWCRuleCommands::cutOrDeleteSelectedRules(bool cut)
{
    const Rules rules = m_window.selectedRules();
    if (rules.isEmpty()) {
        m_window.beep();
        return;
    }
    std::optional<FWCRuleAlertText> alert;
    if (canDeleteRules(rules, &alert)) {
        if (cut)
            copy();
        deleteRulesFromDocument(rules);
    } else if (alert) {
        m_window.runAlertSheet(*alert);
    } else {
        m_window.beep();
    }
}

void FWCRuleCommands::deleteRulesFromDocument(const Rules& rules)
{
    const std::optional<int> remembered = m_window.selectionIndex();
    m_document.modelObjectContext()->deleteObjects(asObjects(rules));
    m_window.forgetAdditionalRulesToShow(rules);
    const int count = m_window.numberOfArrangedRules();
    if (count > 0)
        m_window.setSelectionIndex(remembered && *remembered < count ? *remembered : count - 1);
}

void FWCRuleCommands::copy()
{
    QStringList texts;
    for (const auto& rule : m_window.selectedRules())
        texts << rule->stringRepresentation();
    const QString text = texts.join(QStringLiteral("\n\n"));
    if (text.isEmpty())
        return;
    auto pasteboard = m_window.pasteboard();
    pasteboard->declareTypes({NS::StringPboardType}, nullptr);
    pasteboard->setStringForType(text, NS::StringPboardType);
}

void FWCRuleCommands::pasteFromPasteboard(bool adjustToSelectedProcess)
{
    // The targets: one copy per distinct process path of the selection (null: no path), or one plain copy.
    QList<QString> targets;
    if (adjustToSelectedProcess) {
        for (const auto& rule : m_window.selectedRules()) {
            const QString path = rule->processPath();
            if (!std::any_of(targets.begin(), targets.end(),
                             [&](const QString& t) { return t.isNull() == path.isNull() && t == path; }))
                targets.append(path);
        }
    } else {
        targets.append(QString());
    }
    Rules made;
    auto pasteboard = m_window.pasteboard();
    if (pasteboard && !pasteboard->availableTypeFromArray({NS::StringPboardType}).isEmpty()) {
        // Text from other systems may end its lines with CR LF; the rules are still apart by an empty line.
        // The text of a large paste is tens of MB: it is read piece by piece, not copied or split whole.
        QString text = pasteboard->stringForType(NS::StringPboardType);
        if (text.contains(QStringLiteral("\r\n")))
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        const NS::Ref<FWCProfile> profile = m_window.filterProfile();
        for (const QStringView piece : QStringTokenizer(text, u"\n\n")) {
            const auto values = FWCRule::valueDictionaryFromStringRepresentation(piece.toString());
            if (!values)
                continue;
            for (const QString& target : targets) {
                auto rule = m_document.createNewRuleWithProfile(profile);
                if (!rule)
                    continue;
                for (auto it = values->begin(); it != values->end(); ++it)
                    rule->setValueForKey(it.value(), it.key());
                if (adjustToSelectedProcess && !target.isNull())
                    rule->setProcessPath(target);
                made.append(rule);
            }
        }
    }
    if (made.isEmpty()) {
        m_window.beep();
        return;
    }
    // One insertion: the context saves all of them to the daemon together.
    m_document.modelObjectContext()->insertObjects(asObjects(made));
    m_window.scheduleRulesForSelection(made);
}

void FWCRuleCommands::turnIntoPermanentRule()
{
    for (const auto& rule : m_window.selectedRules())
        if (rule->isTemporaryRule())
            rule->turnIntoPermanentRule();
}

void FWCRuleCommands::turnIntoGlobalRule()
{
    for (const auto& rule : m_window.selectedRules())
        if (!rule->isGlobal())
            rule->setGlobal(true);
}

void FWCRuleCommands::restoreHelpText()
{
    for (const auto& rule : m_window.selectedRules())
        if (!rule->helpText().isNull())
            rule->setValueForKey(QVariant(), QStringLiteral("customHelpText"));
}

void FWCRuleCommands::copyProcessPath()
{
    const QString executable = selectedProcessPath();
    if (executable.isEmpty())
        return;
    const QString path = QVApplicationPathForExecutablePath(executable);
    if (path.isEmpty())
        return;
    auto pasteboard = m_window.pasteboard();
    pasteboard->declareTypes({NS::StringPboardType}, nullptr);
    pasteboard->setStringForType(path, NS::StringPboardType);
}

void FWCRuleCommands::selectGroups()
{
    const QList<int> extended = m_window.rowsExtendedToWholeGroups(m_window.selectionIndexes());
    if (!extended.isEmpty())
        m_window.setSelectionIndexes(extended);
}

void FWCRuleCommands::moveRight()
{
    const QList<int> rows = m_window.selectionIndexes();
    if (!rows.isEmpty())
        m_window.setSelectionIndexes({rows.first()});
}

namespace {

QList<int> unitedRows(QList<int> rows, const QList<int>& more)
{
    for (int row : more)
        if (!rows.contains(row))
            rows.append(row);
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

void FWCRuleCommands::selectPreviousGroup(bool extendSelection)
{
    const QList<int> extended = m_window.rowsExtendedToWholeGroups(m_window.selectionIndexes());
    const int first = extended.isEmpty() ? m_window.numberOfArrangedRules() : extended.first();
    QList<int> rows = extended;
    if (first > 0)
        rows = unitedRows(extendSelection ? extended : QList<int>(), m_window.groupRowsForRow(first - 1));
    m_window.setSelectionIndexes(rows);
    if (!rows.isEmpty())
        m_window.scrollRowToVisibleAndAnchor(rows.first());
}

void FWCRuleCommands::selectNextGroup(bool extendSelection)
{
    const QList<int> extended = m_window.rowsExtendedToWholeGroups(m_window.selectionIndexes());
    const int next = extended.isEmpty() ? 0 : extended.last() + 1;
    QList<int> rows = extended;
    if (next < m_window.numberOfArrangedRules())
        rows = unitedRows(extendSelection ? extended : QList<int>(), m_window.groupRowsForRow(next));
    m_window.setSelectionIndexes(rows);
    if (!rows.isEmpty())
        m_window.scrollRowToVisibleAndAnchor(rows.last());
}

void FWCRuleCommands::showInFinder()
{
    const QString executable = selectedProcessPath();
    if (executable.isEmpty())
        return;
    const QString path = QVApplicationPathForExecutablePath(executable);
    if (!path.isEmpty() && QFileInfo::exists(path))
        m_window.revealInFileViewer(path);
}

bool FWCRuleCommands::searchRules()
{
    if (m_window.focusSearchField())
        return true;
    m_window.beep();
    return false;
}

void FWCRuleCommands::searchAllRules()
{
    if (!searchRules())
        return;
    m_window.setFilterScope(AllRulesScope);
    m_window.setFilterStringScope(0);
    m_window.setSortOrderForTag(0);
}

bool FWCAcquireToggleRuleEditingEnabledRight(const NS::Ref<NS::Window>& window)
{
    return FWCAcquireRight(QString::fromLatin1(FWCToggleRuleEditingEnabledRight),
                           FWCRulesWindowText("_toggleRuleEditingAuthorizationPrompt"), window);
}

void FWCRuleCommands::toggleRuleEditingEnabled()
{
    if (!m_authorized)
        m_authorized = m_window.acquireEditingLockRight();
    if (!m_authorized)
        return;
    // The window's mirror of the preference follows the change.
    FWUserDefaults::sharedInstance()->setBool(!editingAllowed(), FWAllowRuleAndProfileEditing);
    const bool open = editingAllowed();
    if (!open)
        m_authorized = false;
    m_window.playSound(open ? QStringLiteral("LockOpening") : QStringLiteral("LockClosing"));
}

void FWCRuleCommands::newRuleForExternallySuppliedProcessPath(const QString& path)
{
    const QString simulatorName = FWSimulatorAppNameForPath(path);
    newRuleForProcessPath(simulatorName.isNull() ? path : simulatorName);
}

void FWCRuleCommands::focusOnRulesAffectingSelection()
{
    const QString name = selectedProcessName();
    if (name.isNull()) {
        m_window.beep();
        return;
    }
    m_window.setFilterScope(AllRulesScope);
    m_window.setFilterStringScope(2);
    m_window.setFilterString(name);
    m_window.setSortOrderForTag(1);
}

// --- the context menu and item validation --------------------------------------------------------------------

QList<FWCRuleMenuItem> FWCRuleCommands::contextMenuItems() const
{
    const Rules rules = m_window.selectedRules();
    if (rules.isEmpty())
        return {};
    const bool e = editingAllowed();
    const int scope = m_window.filterScope();
    const bool s = scope & SuggestionScopeBit;
    const bool x = scope & (SuggestionScopeBit | ProblemScopeBit);
    const bool samePath = selectedRulesReferToSameProcessPath();
    const bool onePath = isSingleProcessPathSelected();
    const bool invalidOnly = selectionContainsInvalidRulesOnly();
    QList<FWCRuleMenuItem> items;
    auto add = [&](const QString& key, const QString& action, const QString& argument = QString()) {
        FWCRuleMenuItem item;
        item.titleKey = key;
        item.titleArgument = argument;
        item.action = action;
        items.append(item);
    };
    if (e && s) {
        for (const auto& [key, tag] : {std::pair{QStringLiteral("Allow"), 1}, std::pair{QStringLiteral("Deny"), 0}}) {
            add(key, QStringLiteral("convertSuggestionsToRules:"));
            items.last().tag = tag;
            items.last().targetsTopBar = true;
        }
    }
    if (e && !x && samePath) {
        add(QStringLiteral("New Rule for “%@”"), QStringLiteral("newRuleForSelection:"), rules.last()->processName());
        add(QStringLiteral("Duplicate"), QStringLiteral("duplicate:"));
        items.append(FWCRuleMenuItem::separatorItem());
    }
    if (e)
        add(QStringLiteral("Edit"), QStringLiteral("edit:"));
    if (selectionContainsUnapprovedRules())
        add(QStringLiteral("Approve"), QStringLiteral("approve:"));
    if (e && !selectionContainsTemporaryRules(false))
        add(QStringLiteral("Turn into Permanent Rule"), QStringLiteral("turnIntoPermanentRule:"));
    if (e && !s) {
        if (FWCRuleCommands::globalEditingAllowed() && selectionContainsGlobalRules(false) && !selectionContainsRulesWithProfile()
            && !selectionContainsProtectedRules() && !selectionContainsTemporaryRules(true))
            add(QStringLiteral("Turn into Global Rule"), QStringLiteral("turnIntoGlobalRule:"));
        if (m_window.disabledRulesVisibility()) {
            if (selectionContainsEnabledRulesRespectingGlobalEditing(false))
                add(QStringLiteral("Enable"), QStringLiteral("enable:"));
            if (selectionContainsEnabledRulesRespectingGlobalEditing(true))
                add(QStringLiteral("Disable"), QStringLiteral("disable:"));
        }
    }
    if (invalidOnly || onePath) {
        if (!items.isEmpty())
            items.append(FWCRuleMenuItem::separatorItem());
        if (onePath)
            add(QStringLiteral("Copy Path"), QStringLiteral("copyProcessPath:"));
        if (e && !x && invalidOnly)
            add(QStringLiteral("Repair Path"), QStringLiteral("repairProcessPath:"));
        else
            add(QStringLiteral("Show in Finder"), QStringLiteral("showInFinder:"));
        if (onePath)
            add(QStringLiteral("Focus on Rules Affecting “%@”"), QStringLiteral("focusOnRulesAffectingSelection:"),
                rules.last()->processName());
    }
    if (e) {
        items.append(FWCRuleMenuItem::separatorItem());
        add(QStringLiteral("Delete"), QStringLiteral("delete:"));
    }
    return items;
}

bool FWCRuleCommands::validateUserInterfaceItem(const QString& action) const
{
    static const QStringList lockedByEditing{
        QStringLiteral("newRule:"),           QStringLiteral("paste:"),
        QStringLiteral("pasteToSelection:"),  QStringLiteral("restoreFactoryDefaults:"),
        QStringLiteral("repairProcessPath:"), QStringLiteral("turnIntoPermanentRule:"),
        QStringLiteral("turnIntoGlobalRule:"), QStringLiteral("toggleDisabledRulesVisibility:"),
        QStringLiteral("createNewProfileAction:"), QStringLiteral("renameProfileAction:"),
        QStringLiteral("deleteProfileAction:")};
    const bool e = editingAllowed();
    if (lockedByEditing.contains(action))
        return e;
    if (action == QLatin1String("focusOnRulesAffectingSelection:"))
        return selectedRulesReferToSameProcessPath();
    if (action == QLatin1String("duplicate:") || action == QLatin1String("newRuleForSelection:"))
        return e && !selectedRulesContainSuggestions() && selectedRulesReferToSameProcessPath();
    if (action == QLatin1String("edit:"))
        return !editableSelectedRules().isEmpty();
    if (action == QLatin1String("delete:") || action == QLatin1String("cut:"))
        return e && !m_window.selectedRules().isEmpty();
    if (action == QLatin1String("copy:"))
        return !m_window.selectedRules().isEmpty();
    if (action == QLatin1String("approve:"))
        return selectionContainsUnapprovedRules();
    if (action == QLatin1String("enable:"))
        return e && selectionContainsEnabledRulesRespectingGlobalEditing(false);
    if (action == QLatin1String("disable:"))
        return e && m_window.disabledRulesVisibility() && selectionContainsEnabledRulesRespectingGlobalEditing(true);
    if (action == QLatin1String("restoreHelpText:"))
        return selectionContainsCustomHelpText();
    if (action == QLatin1String("activateProfileAction:"))
        return m_window.profileSwitchingAllowed();
    return true;
}

bool FWCRuleCommands::validateMenuItem(FWCRuleItemAppearance& item) const
{
    const QString& action = item.action;
    if (action == QLatin1String("takeFilterScopeFrom:")) {
        item.stateOn = item.tag == m_window.filterScope();
    } else if (action == QLatin1String("toggleInfoSidebar:")) {
        item.title = m_window.isRightSidebarCollapsed() ? QStringLiteral("Show Info") : QStringLiteral("Hide Info");
    } else if (action == QLatin1String("toggleFilterSidebar:")) {
        item.title = m_window.isLeftSidebarCollapsed() ? QStringLiteral("Show Sidebar") : QStringLiteral("Hide Sidebar");
    } else if (action == QLatin1String("toggleDisabledRulesVisibility:")) {
        item.title = m_window.disabledRulesVisibility() ? QStringLiteral("Hide Disabled Rules")
                                                        : QStringLiteral("Show Disabled Rules");
    } else if (action == QLatin1String("changeFilterStringScope:")) {
        item.stateOn = item.tag == m_window.filterStringScope();
        return true;
    } else if (action == QLatin1String("takeSortOrderFrom:")) {
        if (item.tag >= 0 && item.tag <= 2)
            item.stateOn = m_window.sortOrderTag() == item.tag;
    } else if (action == QLatin1String("edit:")) {
        const bool one = m_window.selectedRules().size() == 1;
        if (m_window.filterScope() & SuggestionScopeBit)
            item.title = one ? QStringLiteral("Create Rule…") : QStringLiteral("Create Rules…");
        else
            item.title = one ? QStringLiteral("Edit Rule…") : QStringLiteral("Edit Rules…");
    }
    return validateUserInterfaceItem(action);
}

bool FWCRuleCommands::validateToolbarItem(FWCRuleItemAppearance& item) const
{
    const QString& action = item.action;
    if (action == QLatin1String("toggleInfoSidebar:")) {
        item.toolTip = m_window.isRightSidebarCollapsed() ? QStringLiteral("Show info sidebar")
                                                          : QStringLiteral("Hide info sidebar");
    } else if (action == QLatin1String("toggleDisabledRulesVisibility:")) {
        const bool visible = m_window.disabledRulesVisibility();
        item.label = visible ? QStringLiteral("Hide Disabled") : QStringLiteral("Show Disabled");
        item.toolTip = visible ? QStringLiteral("Hide disabled rules") : QStringLiteral("Show disabled rules");
        item.imageName = visible ? QStringLiteral("DisabledRulesVisibilityOn") : QStringLiteral("DisabledRulesVisibilityOff");
    } else if (action == QLatin1String("toggleRuleEditingEnabled:")) {
        const bool open = editingAllowed();
        item.imageName = open ? QStringLiteral("LockOpen") : QStringLiteral("LockClosed");
        item.label = open ? QStringLiteral("Prevent Changes") : QStringLiteral("Allow Changes");
        item.toolTip = open ? QStringLiteral("Click the lock to prevent further changes")
                            : QStringLiteral("Click the lock to make changes");
    }
    return validateUserInterfaceItem(action);
}
