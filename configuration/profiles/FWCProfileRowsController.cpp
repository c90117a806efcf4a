#include "FWCProfileRowsController.h"

#include "FWCProfileSheets.h"
#include "FWCProfileSwitchingBehavior.h"
#include "QVBlockExtensions.h"
#include "QVEventExtensions.h"
#include "QVLocalizedString.h"
#include "QVModelObjectContext.h"

#include "appkit/Dragging.h"
#include "appkit/Pasteboard.h"
#include "foundation/Date.h"
#include "foundation/Format.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Log.h"
#include "foundation/SortDescriptor.h"

#include <algorithm>

NS_DEFINE_CLASS(FWCProfileRow, 0)
NS_DEFINE_CLASS(FWCProfileRowsController, 0)

namespace {

const QString RulesWindowTable = QStringLiteral("RulesWindow");
using Rules = QList<NS::Ref<FWCRule>>;
using Objects = QVModelObjectContext::Objects;

constexpr qint64 SetProfileModification = 0;
constexpr qint64 RemoveProfileModification = 1;
constexpr qint64 DeleteModification = 2;
constexpr int AllRulesScope = 17;

QString profileRowsControllerText(const QString& key) { return QVLocalizedStringFromTable(key, RulesWindowTable); }

bool sameProfile(const NS::Ref<FWCProfile>& a, const NS::Ref<FWCProfile>& b)
{
    return a == b || (a && b && a->isEqual(b.get()));
}

template <class T> QList<NS::Ref<T>> registered(QVModelObjectContext& context)
{
    QList<NS::Ref<T>> out;
    for (const QVariant& value : context.enumeratorOfRegisteredObjectsOfClass(&T::classInfo())->allObjects())
        if (auto object = NS::unwrap<T>(value))
            out.append(object);
    return out;
}

template <class T> Objects objects(const QList<NS::Ref<T>>& list)
{
    Objects out;
    for (const auto& object : list)
        out.append(object);
    return out;
}

} // namespace

FWCProfileRowsController::FWCProfileRowsController(FWCDocument& document, FWCProfileRowsHost& host)
    : m_document(document), m_host(host)
{
}

// --- rows ----------------------------------------------------------------------------------------------------

void FWCProfileRowsController::updateProfilesList()
{
    const NS::Ref<FWCProfile> active = m_document.activeProfile();
    const QList<NS::Ref<FWCProfileRow>> previous = m_rows;
    auto rowFor = [&](const NS::Ref<FWCProfile>& profile) {
        for (const auto& row : previous)
            if (row->m_profile == profile)
                return row;
        auto row = NS::make<FWCProfileRow>();
        row->m_profile = profile;
        if (profile) {
            // The duplicate-name check reads the registered profiles when asked.
            std::weak_ptr<FWCProfile> own = profile;
            FWCDocument* document = &m_document;
            row->m_checker = [own, document](const QString& name) {
                const auto self = own.lock();
                for (const auto& other : registered<FWCProfile>(*document->modelObjectContext()))
                    if (other != self && other->name() == name)
                        return false;
                return true;
            };
        }
        return row;
    };

    QList<NS::Ref<FWCProfileRow>> rows;
    for (const auto& profile : allProfiles()) {
        auto row = rowFor(profile);
        row->m_title = profile->name();
        const bool isActive = profile == active;
        row->m_image = isActive ? QStringLiteral("Sidebar_ActiveProfile") : QStringLiteral("Sidebar_Profile");
        row->m_highlightedImage = isActive ? QStringLiteral("Sidebar_ActiveProfileH") : QStringLiteral("Sidebar_ProfileH");
        rows.append(row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return NS::naturalCompare(a->m_title, b->m_title) == NS::OrderedAscending;
    });
    // The rules of no profile are always in effect.
    auto all = rowFor(nullptr);
    all->m_title = profileRowsControllerText(QStringLiteral("Effective in all profiles"));
    all->m_image = QStringLiteral("Sidebar_ActiveProfile");
    all->m_highlightedImage = QStringLiteral("Sidebar_ActiveProfileH");
    rows.prepend(all);
    m_rows = rows;
    m_host.profileRowsDidChange();
}

NS::Ref<FWCProfileRow> FWCProfileRowsController::rowForProfile(const NS::Ref<FWCProfile>& profile) const
{
    for (const auto& row : m_rows)
        if (row->m_profile == profile)
            return row;
    return nullptr;
}

// --- queries -------------------------------------------------------------------------------------------------

QList<NS::Ref<FWCProfile>> FWCProfileRowsController::allProfiles() const
{
    return registered<FWCProfile>(*m_document.modelObjectContext());
}

QList<NS::Ref<FWCNetworkTrigger>> FWCProfileRowsController::allNetworkTriggers() const
{
    return registered<FWCNetworkTrigger>(*m_document.modelObjectContext());
}

QList<NS::Ref<FWCNetworkTrigger>> FWCProfileRowsController::networkTriggersForProfile(const NS::Ref<FWCProfile>& profile) const
{
    QList<NS::Ref<FWCNetworkTrigger>> out;
    for (const auto& trigger : allNetworkTriggers()) {
        const auto behavior = trigger->profileSwitchingBehavior();
        if (behavior && behavior->updatesProfile() && behavior->profile() == profile)
            out.append(trigger);
    }
    return out;
}

NS::Ref<FWCProfile> FWCProfileRowsController::profileForNewRules(const NS::Ref<FWCProfile>& filterProfile, int scope) const
{
    if (filterProfile)
        return filterProfile;
    if (scope & ProfileScopeBit)
        return nullptr;
    return m_document.activeProfile();
}

QList<NS::Ref<FWCRule>> FWCProfileRowsController::ownRulesInProfile(const NS::Ref<FWCProfile>& profile) const
{
    Rules rules;
    for (const auto& rule : registered<FWCRule>(*m_document.modelObjectContext()))
        if (sameProfile(rule->profile(), profile))
            rules.append(rule);
    return rules;
}

// --- operations ----------------------------------------------------------------------------------------------

void FWCProfileRowsController::toggleActiveProfile(const NS::Ref<FWCProfile>& profile)
{
    if (!m_host.profileSwitchingAllowed())
        return;
    m_document.setActiveProfile(profile == m_document.activeProfile() ? nullptr : profile);
}

QString FWCProfileRowsController::untitledProfileName() const
{
    const QString base = profileRowsControllerText(QStringLiteral("Untitled Profile"));
    QSet<QString> taken;
    for (const auto& profile : allProfiles())
        taken.insert(profile->name());
    QString name = base;
    for (qulonglong n = 2; taken.contains(name); ++n)
        name = NS::format("%@ %lu", base, n);
    return name;
}

NS::Ref<FWCProfile> FWCProfileRowsController::createNewProfile()
{
    auto profile = m_document.createNewProfileWithName(untitledProfileName());
    if (!profile)
        return nullptr;
    m_document.modelObjectContext()->insertObjects({profile});
    updateProfilesList();
    std::weak_ptr<FWCProfileRowsController> self = std::static_pointer_cast<FWCProfileRowsController>(shared_from_this());
    QVBlockExtensions::performOnMainQueueAfterDelay(this, 0.1, [self, profile] {
        if (auto me = self.lock())
            me->renameProfile(profile);
    });
    return profile;
}

void FWCProfileRowsController::renameProfile(const NS::Ref<FWCProfile>& profile)
{
    if (auto row = rowForProfile(profile); row && profile)
        m_host.editTitleOfProfileRow(row);
}

void FWCProfileRowsController::deleteProfile(const NS::Ref<FWCProfile>& profile)
{
    if (!profile || !m_host.ruleAndProfileEditingAllowed())
        return;
    const Rules otherRules = m_document.rulesOfOtherUsersInProfile(profile).value_or(Rules());
    const Rules ownRules = ownRulesInProfile(profile);
    const auto triggers = networkTriggersForProfile(profile);
    if (auto alert = FWCRuleCommands::alertForModification(RemoveProfileModification, ownRules + otherRules)) {
        m_host.showAlert(*alert);
        return;
    }
    if (ownRules.isEmpty() && otherRules.isEmpty() && triggers.isEmpty()) {
        m_document.modelObjectContext()->deleteObjects({profile});
        return;
    }
    m_host.closeProfilePopover();
    auto sheet = FWCDeleteProfileAlert::deleteProfileAlert();
    sheet->setHasAssociatedNetworkTriggers(!triggers.isEmpty());
    sheet->setContainsOwnedRules(!ownRules.isEmpty());
    sheet->setContainsUnownedRules(!otherRules.isEmpty());
    std::weak_ptr<FWCProfileRowsController> self = std::static_pointer_cast<FWCProfileRowsController>(shared_from_this());
    sheet->beginSheetModalForWindow(m_host.sheetWindow(), [=](bool cancelled, bool deleteOwn, bool deleteOther) {
        auto me = self.lock();
        if (!me || cancelled)
            return;
        me->finishDeletingProfile(profile, ownRules, otherRules, triggers, deleteOwn, deleteOther);
    });
}

void FWCProfileRowsController::finishDeletingProfile(const NS::Ref<FWCProfile>& profile, const Rules& ownRules,
                                                     const Rules& otherRules,
                                                     const QList<NS::Ref<FWCNetworkTrigger>>& triggers, bool deleteOwn,
                                                     bool deleteOther)
{
    Rules deleted, kept;
    (deleteOwn ? deleted : kept) += ownRules;
    (deleteOther ? deleted : kept) += otherRules;
    // The refusal follows the closing sheet.
    if (!kept.isEmpty()) {
        if (auto alert = FWCRuleCommands::alertForModification(RemoveProfileModification, kept)) {
            showAlertOnNextTurn(*alert);
            return;
        }
    }
    if (!deleted.isEmpty()) {
        if (auto alert = FWCRuleCommands::alertForModification(DeleteModification, deleted)) {
            showAlertOnNextTurn(*alert);
            return;
        }
    }
    if (m_document.activeProfile() == profile)
        m_document.setActiveProfile(nullptr);
    auto context = m_document.modelObjectContext();
    if (!otherRules.isEmpty())
        context->insertExistingObjects(objects(otherRules));
    for (const auto& rule : kept) {
        rule->setProfile(nullptr);
        rule->setEnabled(false);
        rule->setApproved(false);
    }
    Objects doomed = objects(deleted);
    doomed.append(profile);
    doomed += objects(triggers);
    context->deleteObjects(doomed);
    const bool ownRulesKept = !ownRules.isEmpty() && !deleteOwn;
    m_host.setFilterScope(ownRulesKept ? UnapprovedRulesScope : AllRulesScope);
}

void FWCProfileRowsController::showAlertOnNextTurn(const FWCRuleAlertText& alert)
{
    std::weak_ptr<FWCProfileRowsController> self = std::static_pointer_cast<FWCProfileRowsController>(shared_from_this());
    QVBlockExtensions::performOnMainQueueAfterDelay(this, 0, [self, alert] {
        if (auto me = self.lock())
            me->m_host.showAlert(alert);
    });
}

// --- the outline's questions ---------------------------------------------------------------------------------

QList<FWCProfileMenuItem> FWCProfileRowsController::menuItemsForRow(const NS::Ref<FWCProfileRow>& row) const
{
    if (!row)
        return {};
    const auto profile = row->profile();
    const FWCProfileMenuItem networks{QStringLiteral("Assigned Networks…"), QStringLiteral("showPopoverForProfileAction:"), profile};
    FWCProfileMenuItem separator;
    separator.separator = true;
    // New profiles are made where the profiles are listed, below what the row itself offers.
    const FWCProfileMenuItem newProfile{QStringLiteral("New Profile"), QStringLiteral("createNewProfileAction:"), profile};
    if (!profile) {
        if (m_host.ruleAndProfileEditingAllowed())
            return {networks, separator, newProfile};
        return {networks};
    }
    QList<FWCProfileMenuItem> items;
    if (m_host.profileSwitchingAllowed()) {
        const bool isActive = profile == m_document.activeProfile();
        items.append({isActive ? QStringLiteral("Deactivate") : QStringLiteral("Activate"),
                      QStringLiteral("activateProfileAction:"), profile});
    }
    items.append(networks);
    if (m_host.ruleAndProfileEditingAllowed()) {
        items.append(separator);
        items.append({QStringLiteral("Delete"), QStringLiteral("deleteProfileAction:"), profile});
        items.append({QStringLiteral("Rename"), QStringLiteral("renameProfileAction:"), profile});
        items.append(separator);
        items.append(newProfile);
    }
    return items;
}

bool FWCProfileRowsController::consumesKeyDown(const NS::Event& event, const NS::Ref<FWCProfileRow>& lastSelectedRow)
{
    const char16_t key = QVEventExtensions::characterCode(event);
    if (key != 8 && key != 127 && key != 0xF728 && key != 0xF73E)
        return false;
    if (!lastSelectedRow || !lastSelectedRow->profile() || !m_host.ruleAndProfileEditingAllowed())
        return false;
    deleteProfile(lastSelectedRow->profile());
    return true;
}

bool FWCProfileRowsController::shouldBecomeFirstResponderOnClick(const NS::Ref<FWCProfileRow>& row) const
{
    return row && row->profile();
}

void FWCProfileRowsController::doubleClick(const NS::Ref<FWCProfileRow>& row)
{
    if (row)
        toggleActiveProfile(row->profile());
}

unsigned FWCProfileRowsController::validateDrop(const NS::Ref<FWCProfileRow>& row, long childIndex,
                                                std::uint64_t modifierFlags) const
{
    if (!row || childIndex != -1 || !m_host.ruleAndProfileEditingAllowed())
        return NS::DragOperationNone;
    return (modifierFlags & OptionKeyMask) ? NS::DragOperationCopy : NS::DragOperationMove;
}

bool FWCProfileRowsController::acceptDrop(const NS::Ref<FWCProfileRow>& row, NS::Pasteboard& pasteboard,
                                          std::uint64_t modifierFlags)
{
    if (!row)
        return false;
    const QStringList types = pasteboard.types();
    if (types.contains(FWCRuleIdentifierPasteboardType))
        return acceptRuleDrop(row->profile(), pasteboard.dataForType(FWCRuleIdentifierPasteboardType),
                              modifierFlags & OptionKeyMask);
    if (types.contains(FWCNetworkTriggerPasteboardType) && m_host.isProfilePopoverOpen()) {
        const QVariant list = pasteboard.propertyListForType(FWCNetworkTriggerPasteboardType);
        if (list.typeId() != QMetaType::QVariantList)
            return false;
        auto context = m_document.modelObjectContext();
        for (const QVariant& identifier : list.toList())
            if (auto trigger = std::dynamic_pointer_cast<FWCNetworkTrigger>(context->objectRegisteredForIdentifier(identifier)))
                trigger->setProfileSwitchingBehavior(
                    FWCProfileSwitchingBehavior::profileSwitchBehaviorWithProfile(row->profile(), true));
        return true;
    }
    return false;
}

bool FWCProfileRowsController::acceptRuleDrop(const NS::Ref<FWCProfile>& profile, const QByteArray& data, bool copy)
{
    const QVariantList identifiers = FWCRuleIdentifiersFromPasteboardData(data);
    if (identifiers.isEmpty())
        return false;
    auto context = m_document.modelObjectContext();
    const QVariant now = QVariant::fromValue(NS::Date::now());
    Rules taken, copies;
    for (const QVariant& identifier : identifiers) {
        auto rule = std::dynamic_pointer_cast<FWCRule>(context->objectRegisteredForIdentifier(identifier));
        if (!rule || sameProfile(rule->profile(), profile))
            continue;
        if (copy) {
            auto duplicate = std::dynamic_pointer_cast<FWCRule>(rule->duplicate());
            if (!duplicate)
                continue;
            duplicate->setCreationDate(now);
            duplicate->setProtected(false);
            duplicate->turnIntoPermanentRule();
            copies.append(duplicate);
            rule = duplicate;
        }
        taken.append(rule);
    }
    if (auto alert = FWCRuleCommands::alertForModification(profile ? SetProfileModification : RemoveProfileModification, taken)) {
        m_host.showAlert(*alert);
        return false;
    }
    if (!copies.isEmpty())
        context->insertObjects(objects(copies));
    for (const auto& rule : taken)
        rule->setProfile(profile);
    return true;
}

FWCProfileRowButtonLook FWCProfileRowsController::popoverButtonLook(const NS::Ref<FWCProfileRow>& row, bool highlighted,
                                                                    const NS::Ref<FWCProfileRow>& popoverRow) const
{
    FWCProfileRowButtonLook look;
    const bool hasTriggers = row && !networkTriggersForProfile(row->profile()).isEmpty();
    look.permanent = (row && row == popoverRow) || (hasTriggers && m_host.automaticProfileSwitchingEnabled());
    if (look.permanent) {
        look.image = highlighted ? QStringLiteral("Sidebar_RoundNextButtonH")
                                 : hasTriggers ? QStringLiteral("Sidebar_RoundNextButton")
                                               : QStringLiteral("Sidebar_RoundNextButtonLight");
    } else {
        look.mouseOverImage = highlighted ? QStringLiteral("Sidebar_RoundNextButtonH") : QStringLiteral("Sidebar_RoundNextButtonLight");
    }
    return look;
}
