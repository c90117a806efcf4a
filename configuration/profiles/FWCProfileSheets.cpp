#include "FWCProfileSheets.h"

#include "FWAuthorizationRights.h"
#include "QVLocalizedString.h"

#include "appkit/Button.h"
#include "appkit/Geometry.h"

#include <algorithm>

NS_DEFINE_CLASS(FWCDeleteProfileAlert, 0)
NS_DEFINE_CLASS(FWCRestoreFactoryDefaultsAlert, 0)

namespace {

const QString DeleteTable = QStringLiteral("DeleteProfileSheetAcessoryView");
const QString RestoreTable = QStringLiteral("RestoreFactoryDefaultsSheetAccessoryView");
constexpr double CheckboxHeight = 18;
constexpr double CheckboxSpacing = 4;
constexpr double CheckboxWidth = 360;

NS::Ref<NS::Button> checkbox(const QString& titleKey, const QString& table, const NS::Rect& frame)
{
    auto box = NS::Button::checkboxWithTitle(QVLocalizedStringFromTable(titleKey, table), nullptr, QString());
    box->setFrame(frame);
    return box;
}

bool isOn(const NS::Ref<NS::Button>& box) { return box->state() == NS::ControlStateValueOn; }
void setOn(const NS::Ref<NS::Button>& box, bool on) { box->setState(on ? NS::ControlStateValueOn : NS::ControlStateValueOff); }

} // namespace

// --- delete profile ----------------------------------------------------------------------------------------

FWCDeleteProfileAlert::FWCDeleteProfileAlert()
{
    // The own-rules checkbox sits above the other-users checkbox.
    m_ownedFrame = NS::Rect{{0, CheckboxHeight + CheckboxSpacing}, {CheckboxWidth, CheckboxHeight}};
    m_unownedFrame = NS::Rect{{0, 0}, {CheckboxWidth, CheckboxHeight}};
    m_container = NS::make<NS::View>(NS::NSUnionRect(m_ownedFrame, m_unownedFrame));
    m_owned = checkbox(QStringLiteral("Delete my rules in this profile"), DeleteTable, m_ownedFrame);
    m_unowned = checkbox(QStringLiteral("Delete other users’ rules in this profile"), DeleteTable, m_unownedFrame);
    m_container->addSubview(m_owned);
    m_container->addSubview(m_unowned);
}

NS::Ref<FWCDeleteProfileAlert> FWCDeleteProfileAlert::deleteProfileAlert() { return NS::make<FWCDeleteProfileAlert>(); }

bool FWCDeleteProfileAlert::containsOwnedRules() const { return !m_owned->isHidden(); }
void FWCDeleteProfileAlert::setContainsOwnedRules(bool on) { m_owned->setHidden(!on); }
bool FWCDeleteProfileAlert::containsUnownedRules() const { return !m_unowned->isHidden(); }
void FWCDeleteProfileAlert::setContainsUnownedRules(bool on) { m_unowned->setHidden(!on); }

void FWCDeleteProfileAlert::updateFrame()
{
    const bool owned = containsOwnedRules();
    const bool unowned = containsUnownedRules();
    m_owned->setFrame(m_ownedFrame);
    m_unowned->setFrame(m_unownedFrame);
    if (owned && unowned) {
        m_container->setFrame(NS::NSUnionRect(m_ownedFrame, m_unownedFrame));
    } else if (owned) {
        m_container->setFrame(m_ownedFrame);
    } else if (unowned) {
        // The single checkbox takes the first place.
        m_unowned->setFrame(m_ownedFrame);
        m_container->setFrame(m_ownedFrame);
    } else {
        m_container->setFrame(NS::ZeroRect);
    }
}

void FWCDeleteProfileAlert::beginSheetModalForWindow(const NS::Ref<NS::Window>& window, CompletionHandler handler)
{
    setAccessoryView(m_container);
    if (buttons().empty()) {
        addButtonWithTitle(QVLocalizedStringFromTable(QStringLiteral("Delete Profile"), DeleteTable));
        addButtonWithTitle(QVLocalizedStringFromTable(QStringLiteral("Cancel"), DeleteTable));
    }
    setMessageText(QVLocalizedStringFromTable(QStringLiteral("_deleteProfileContainingRulesAlertMessageText"), DeleteTable));
    QString informative;
    if (containsOwnedRules() || containsUnownedRules()) {
        informative = QVLocalizedStringFromTable(QStringLiteral("_deleteProfileContainingRulesAlertInformativeText"), DeleteTable);
        if (m_hasTriggers)
            informative += QStringLiteral("\n\n");
    }
    if (m_hasTriggers)
        informative += QVLocalizedStringFromTable(QStringLiteral("_deleteProfileAssociatedWithNetworkTriggersAlertInformativeText"),
                                                  DeleteTable);
    setInformativeText(informative);
    updateFrame();
    // The answer reads the checkboxes when the sheet ends; the alert stays alive until then.
    auto self = std::static_pointer_cast<FWCDeleteProfileAlert>(shared_from_this());
    NS::Alert::beginSheetModalForWindow(window, [self, handler = std::move(handler)](NS::ModalResponse response) {
        if (!handler)
            return;
        if (response != NS::ModalResponseCode::AlertFirstButton) {
            handler(true, false, false);
            return;
        }
        handler(false, self->containsOwnedRules() && isOn(self->m_owned),
                self->containsUnownedRules() && isOn(self->m_unowned));
    });
}

// --- restore factory defaults -------------------------------------------------------------------------------

FWCRestoreFactoryDefaultsAlert::FWCRestoreFactoryDefaultsAlert()
{
    m_container = NS::make<NS::View>(NS::Rect{{0, 0}, {CheckboxWidth, 3 * CheckboxHeight + 2 * CheckboxSpacing}});
    const NS::Rect frame{{0, 0}, {CheckboxWidth, CheckboxHeight}};
    m_otherUsers = checkbox(QStringLiteral("Preserve other users’ rules"), RestoreTable, frame);
    m_profiles = checkbox(QStringLiteral("Preserve profiles"), RestoreTable, frame);
    m_triggers = checkbox(QStringLiteral("Preserve networks"), RestoreTable, frame);
    for (const auto& box : {m_otherUsers, m_profiles, m_triggers}) {
        setOn(box, true);
        m_container->addSubview(box);
    }
    setAccessoryView(m_container);
    setMessageText(QVLocalizedStringFromTable(QStringLiteral("_restoreFactoryRulesAlertMessageText"), RestoreTable));
    setInformativeText(QVLocalizedStringFromTable(QStringLiteral("_restoreFactoryRulesAlertInformativeText"), RestoreTable));
    addButtonWithTitle(QVLocalizedStringFromTable(QStringLiteral("Restore"), RestoreTable));
    addButtonWithTitle(QVLocalizedStringFromTable(QStringLiteral("Cancel"), RestoreTable));
}

NS::Ref<FWCRestoreFactoryDefaultsAlert> FWCRestoreFactoryDefaultsAlert::restoreFactoryDefaultsAlert()
{
    return NS::make<FWCRestoreFactoryDefaultsAlert>();
}

bool FWCRestoreFactoryDefaultsAlert::preservesOtherUsersRules() const { return isOn(m_otherUsers); }
void FWCRestoreFactoryDefaultsAlert::setPreservesOtherUsersRules(bool on) { setOn(m_otherUsers, on); }
bool FWCRestoreFactoryDefaultsAlert::preservesProfiles() const { return mustPreserveProfiles() || isOn(m_profiles); }
void FWCRestoreFactoryDefaultsAlert::setPreservesProfiles(bool on) { setOn(m_profiles, on); }
bool FWCRestoreFactoryDefaultsAlert::preservesNetworkTriggers() const { return isOn(m_triggers); }
void FWCRestoreFactoryDefaultsAlert::setPreservesNetworkTriggers(bool on) { setOn(m_triggers, on); }

void FWCRestoreFactoryDefaultsAlert::updateFrame()
{
    std::vector<NS::Ref<NS::Button>> listed{m_otherUsers};
    m_profiles->setHidden(!m_showsProfiles);
    m_triggers->setHidden(!m_showsTriggers);
    if (m_showsProfiles)
        listed.push_back(m_profiles);
    if (m_showsTriggers)
        listed.push_back(m_triggers);
    const double n = double(listed.size());
    NS::Rect frame = m_container->frame();
    frame.size.height = n * CheckboxHeight + (n - 1) * CheckboxSpacing;
    double offset = 0;
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        NS::Rect box = (*it)->frame();
        box.origin.y = offset;
        (*it)->setFrame(box);
        offset += box.size.height + CheckboxSpacing;
        (*it)->sizeToFit();
        const NS::Rect fitted = (*it)->frame();
        frame.size.width = std::max(frame.size.width, fitted.origin.x + fitted.size.width);
    }
    m_container->setFrame(frame);
}

unsigned FWCRestoreFactoryDefaultsAlert::resetOptions() const
{
    unsigned options = ResetOwnRules;
    if (!preservesOtherUsersRules())
        options |= ResetOtherUsersRules;
    if (m_showsProfiles && !preservesProfiles())
        options |= ResetProfiles;
    if (m_showsTriggers && !preservesNetworkTriggers())
        options |= ResetNetworkTriggers;
    return options;
}

bool FWCRestoreFactoryDefaultsAlert::authorizeRestoreFactoryDefaults()
{
    FWInstallAuthorizationRight(FWCRestoreFactoryDefaultsRight);
    return FWAcquireAuthorizationRightWithPrompt(
        QString::fromLatin1(FWCRestoreFactoryDefaultsRight),
        QVLocalizedStringFromTable(QStringLiteral("_restoreGlobalFactoryAuthorizationPrompt"), RestoreTable), QString());
}

void FWCRestoreFactoryDefaultsAlert::beginSheetModalForWindow(const NS::Ref<NS::Window>& window, CompletionHandler handler)
{
    updateFrame();
    auto self = std::static_pointer_cast<FWCRestoreFactoryDefaultsAlert>(shared_from_this());
    NS::Alert::beginSheetModalForWindow(window, [self, handler = std::move(handler)](NS::ModalResponse response) {
        if (!handler)
            return;
        const unsigned options = self->resetOptions();
        const bool cancelled = response != NS::ModalResponseCode::AlertFirstButton;
        // Resetting only the user's own rules needs no right.
        bool authorized = true;
        if (!cancelled && options != ResetOwnRules)
            authorized = self->authorizeRestoreFactoryDefaults();
        handler(cancelled, authorized, options);
    });
}
