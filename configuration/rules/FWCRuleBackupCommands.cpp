#include "FWCRuleBackupCommands.h"

#include "FWCDocument.h"
#include "FWCNetworkTrigger.h"
#include "FWCProfile.h"
#include "FWCRuleCommands.h"

#include "FWAuthorizationRights.h"
#include "QVLocalizedString.h"
#include "QVModelObjectContext.h"

#include "appkit/Alert.h"
#include "appkit/Button.h"
#include "appkit/OpenPanel.h"
#include "appkit/SavePanel.h"
#include "appkit/Window.h"
#include "foundation/Date.h"
#include "foundation/Format.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString ruleBackupCommandsText(const QString& key) { return QVLocalizedStringFromTable(key, QStringLiteral("RulesWindow")); }

NS::Ref<NS::UserDefaults> backupDefaults() { return NS::UserDefaults::standardUserDefaults(); }

// Shows the alert as a sheet on the window, or application-modal without one.
void runAlert(const NS::Ref<NS::Alert>& alert, const NS::Ref<NS::Window>& window,
              std::function<void(NS::ModalResponse)> handler)
{
    if (window)
        alert->beginSheetModalForWindow(window, std::move(handler));
    else
        handler(alert->runModal());
}

NS::Ref<NS::Alert> alertWith(const QString& message, const QString& informative, const QStringList& buttons)
{
    auto alert = NS::make<NS::Alert>();
    alert->setMessageText(message);
    alert->setInformativeText(informative);
    for (const QString& button : buttons)
        alert->addButtonWithTitle(button);
    return alert;
}

qsizetype registeredCount(FWCDocument& document, const NS::ClassInfo* cls)
{
    auto context = document.modelObjectContext();
    return context ? context->enumeratorOfRegisteredObjectsOfClass(cls)->allObjects().size() : 0;
}

} // namespace

class FWCRuleBackupCommands::PanelDelegate : public NS::OpenSavePanelDelegate {
public:
    explicit PanelDelegate(FWCRuleBackupCommands& owner) : m_owner(owner) {}
    std::optional<bool> validateURL(NS::SavePanel*, const QUrl& url, NS::Ref<NS::Error>*) override
    {
        return m_owner.validateURL(url);
    }

private:
    FWCRuleBackupCommands& m_owner;
};

FWCRuleBackupCommands::FWCRuleBackupCommands(FWCDocument& document, FWCRuleCommands& commands,
                                             FWCRuleSelection& selection,
                                             std::function<std::shared_ptr<NS::Window>()> window)
    : m_document(document),
      m_commands(commands),
      m_selection(selection),
      m_window(std::move(window)),
      m_panelDelegate(std::make_shared<PanelDelegate>(*this)),
      m_restoreSheet(plainRestoreSheet())
{
}

FWCRuleBackupCommands::~FWCRuleBackupCommands() = default;

QString FWCRuleBackupCommands::backupFileName(const QDate& date, const QLocale& locale)
{
    QString day = locale.toString(date, QLocale::ShortFormat);
    // A short date may hold the path separator ("12/16/26"); a file name cannot.
    day.replace(QLatin1Char('/'), QLatin1Char('-'));
    day.replace(QLatin1Char(':'), QLatin1Char('-'));
    return QStringLiteral("Ferrowall - ") + day;
}

QString FWCRuleBackupCommands::backupFolder()
{
    const QString remembered = backupDefaults()->stringForKey(FWCBackupFolderDefaultsKey);
    if (!remembered.isEmpty() && QFileInfo::exists(remembered))
        return remembered;
    return NS::Paths::homeDirectory();
}

// --- export --------------------------------------------------------------------------------------------------

void FWCRuleBackupCommands::exportToBackup()
{
    auto panel = NS::SavePanel::savePanel();
    panel->setDirectoryURL(QUrl::fromLocalFile(backupFolder()));
    panel->setNameFieldStringValue(backupFileName(NS::Date::now().toQDateTime().toLocalTime().date()));
    panel->setAllowedFileTypes({FWCBackupFileExtension});
    panel->setPanelDelegate(m_panelDelegate);
    const auto finish = [this, panel](NS::ModalResponse response) {
        if (response != NS::ModalResponseCode::OK)
            return;
        // The daemon writes the file; when it cannot (a full disk, a folder it may not write for the user),
        // the user hears it with the reason, and an earlier file of that name is left as it was.
        QString error;
        if (m_document.exportRulesToFile(panel->URL().toLocalFile(), &error))
            return;
        alertWith(ruleBackupCommandsText(QStringLiteral("_exportFailedAlertMessageText")), error,
                  {ruleBackupCommandsText(QStringLiteral("OK"))})
            ->runModal();
    };
    if (auto window = m_window ? m_window() : nullptr)
        panel->beginSheetModalForWindow(window, finish);
    else
        finish(panel->runModal());
}

bool FWCRuleBackupCommands::validateURL(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    // The folder is remembered whatever follows, so that the next export starts there.
    backupDefaults()->setObject(info.absolutePath(), FWCBackupFolderDefaultsKey);
    bool writable = false;
    if (info.exists()) {
        // A file already there is the person's earlier backup: checked without emptying it.
        QFile file(path);
        writable = !info.isDir() && file.open(QIODevice::WriteOnly | QIODevice::Append);
    } else {
        QFile file(path);
        writable = file.open(QIODevice::WriteOnly);
        if (writable) {
            file.close();
            QFile::remove(path);
        }
    }
    if (writable)
        return true;
    alertWith(ruleBackupCommandsText(QStringLiteral("_exportFailedAlertMessageText")), ruleBackupCommandsText(QStringLiteral("_exportFailedAlertInformativeText")),
              {ruleBackupCommandsText(QStringLiteral("OK"))})
        ->runModal();
    return false;
}

// --- import --------------------------------------------------------------------------------------------------

bool FWCRuleBackupCommands::isAuthorizedToImportFromBackup()
{
    FWInstallAuthorizationRight(FWCImportFromBackupRight);
    return FWAcquireAuthorizationRightWithPrompt(QString::fromLatin1(FWCImportFromBackupRight),
                                                 ruleBackupCommandsText(QStringLiteral("_importFromBackupAuthorizationPrompt")), QString());
}

void FWCRuleBackupCommands::importFromBackup()
{
    if (!backupDefaults()->boolForKey(FWCSuppressImportInfoAlertDefaultsKey)) {
        auto info = alertWith(ruleBackupCommandsText(QStringLiteral("_importFromBackupInfoAlertMessageText")),
                              ruleBackupCommandsText(QStringLiteral("_importFromBackupInfoAlertInformativeText")),
                              {ruleBackupCommandsText(QStringLiteral("_importFromBackupInfoAlertFirstButton")),
                               ruleBackupCommandsText(QStringLiteral("_importFromBackupInfoAlertSecondButton"))});
        info->setShowsSuppressionButton(true);
        const NS::ModalResponse response = info->runModal();
        // The check box counts whichever button ended the alert.
        if (info->suppressionButton()->state() == NS::ControlStateValueOn)
            backupDefaults()->setBool(true, FWCSuppressImportInfoAlertDefaultsKey);
        if (response != NS::ModalResponseCode::AlertFirstButton)
            return;
    }
    if (!isAuthorizedToImportFromBackup())
        return;
    auto panel = NS::OpenPanel::openPanel();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowedFileTypes({FWCBackupFileExtension});
    panel->setAllowsMultipleSelection(false);
    panel->setPrompt(ruleBackupCommandsText(QStringLiteral("Import")));
    if (panel->runModal() != NS::ModalResponseCode::OK || panel->URLs().isEmpty())
        return;
    QString error;
    if (m_document.importRulesFromBackup(panel->URLs().first().toLocalFile(), &error))
        return;
    // The daemon's reason when it gave one (a damaged backup says which object), else the usual text.
    const QString informative =
        error.isEmpty() ? ruleBackupCommandsText(QStringLiteral("_importFromBackupFailureInformativeText"))
                        : NS::format(ruleBackupCommandsText(QStringLiteral("_importFromBackupRefusedInformativeTextFormat %@")), error);
    alertWith(ruleBackupCommandsText(QStringLiteral("_importFromBackupFailureMessageText")), informative,
              {ruleBackupCommandsText(QStringLiteral("OK"))})
        ->runModal();
}

// --- factory backupDefaults ----------------------------------------------------------------------------------------

FWCRuleBackupCommands::RestoreSheet FWCRuleBackupCommands::plainRestoreSheet()
{
    return [](const NS::Ref<NS::Window>& window, bool profiles, bool triggers,
              std::function<void(const FWCRestoreFactoryDefaultsAnswer&)> completion) {
        const QString table = QStringLiteral("RestoreFactoryDefaultsSheetAccessoryView");
        auto alert = alertWith(QVLocalizedStringFromTable(QStringLiteral("_restoreFactoryRulesAlertMessageText"), table),
                               QVLocalizedStringFromTable(QStringLiteral("_restoreFactoryRulesAlertInformativeText"), table),
                               {QVLocalizedStringFromTable(QStringLiteral("Restore"), table),
                                QVLocalizedStringFromTable(QStringLiteral("Cancel"), table)});
        runAlert(alert, window, [=](NS::ModalResponse response) {
            FWCRestoreFactoryDefaultsAnswer answer;
            answer.cancelled = response != NS::ModalResponseCode::AlertFirstButton;
            // Everything offered is reset: other users' rules always, profiles and triggers when there are any.
            answer.options = 1u | 2u | (profiles ? 4u : 0u) | (triggers ? 8u : 0u);
            answer.authorized = true;
            if (!answer.cancelled) {
                FWInstallAuthorizationRight(FWCRestoreFactoryDefaultsRight);
                answer.authorized = FWAcquireAuthorizationRightWithPrompt(
                    QString::fromLatin1(FWCRestoreFactoryDefaultsRight),
                    QVLocalizedStringFromTable(QStringLiteral("_restoreGlobalFactoryAuthorizationPrompt"), table), QString());
            }
            if (completion)
                completion(answer);
        });
    };
}

void FWCRuleBackupCommands::restoreFactoryDefaults()
{
    if (!m_restoreSheet)
        return;
    const bool profiles = registeredCount(m_document, &FWCProfile::classInfo()) > 0;
    const bool triggers = registeredCount(m_document, &FWCNetworkTrigger::classInfo()) > 0;
    m_restoreSheet(m_window ? m_window() : nullptr, profiles, triggers, [this](const FWCRestoreFactoryDefaultsAnswer& answer) {
        if (answer.cancelled || !answer.authorized)
            return;
        m_document.restoreFactoryDefaultsWithOptions(answer.options);
        // The view starts afresh: no search, all rules, nothing selected, sorted by name.
        m_selection.setFilterString(QString());
        m_selection.setFilterScope(FWCRuleCommands::AllRulesScope);
        m_selection.setSelectionIndexes({});
        m_selection.setSortOrderForTag(0);
    });
}

// --- path repair ---------------------------------------------------------------------------------------------

FWCPathRepairAlert FWCRuleBackupCommands::pathRepairAlert(qsizetype irreparable, qsizetype selected, bool deletable)
{
    FWCPathRepairAlert alert;
    const bool one = irreparable == 1;
    alert.messageKey = one ? QStringLiteral("_unableToTepairRuleAlertMessageText") : QStringLiteral("_unableToTepairRulesAlertMessageText");
    if (selected == 1)
        alert.informativeText = ruleBackupCommandsText(QStringLiteral("_couldNotRepairRuleAlertInformativeText"));
    else if (one)
        alert.informativeText = NS::format(ruleBackupCommandsText(QStringLiteral("_couldNotRepairRuleAlertInformativeTextFormat %lu")), qulonglong(selected));
    else
        alert.informativeText = NS::format(ruleBackupCommandsText(QStringLiteral("_couldNotRepairRulesAlertInformativeTextFormat %lu %lu")),
                                           qulonglong(irreparable), qulonglong(selected));
    if (deletable) {
        alert.informativeText += QLatin1Char(' ') + ruleBackupCommandsText(one ? QStringLiteral("_deleteRuleInsteadAlertInformativeText")
                                                           : QStringLiteral("_deleteRulesInsteadAlertInformativeText"));
        alert.buttons = {QStringLiteral("Don\u2019t Delete"), QStringLiteral("Delete")};
    } else {
        alert.buttons = {QStringLiteral("OK")};
    }
    alert.offersDeletion = deletable;
    return alert;
}

void FWCRuleBackupCommands::repairProcessPath()
{
    const QList<NS::Ref<FWCRule>> selected = m_selection.selectedRules();
    QList<NS::Ref<FWCRule>> irreparable;
    const int repaired = FWCRule::repairProcessPathOfRules(selected, &irreparable);
    if (irreparable.isEmpty()) {
        if (repaired == 0)
            m_selection.beep();
        return;
    }
    std::optional<FWCRuleAlertText> refusal;
    const bool deletable = m_commands.canDeleteRules(irreparable, &refusal);
    const FWCPathRepairAlert described = pathRepairAlert(irreparable.size(), selected.size(), deletable);
    QStringList buttons;
    for (const QString& key : described.buttons)
        buttons << ruleBackupCommandsText(key);
    auto alert = alertWith(ruleBackupCommandsText(described.messageKey), described.informativeText, buttons);
    runAlert(alert, m_window ? m_window() : nullptr, [this, irreparable, deletable](NS::ModalResponse response) {
        if (deletable && response == NS::ModalResponseCode::AlertSecondButton)
            m_commands.deleteRulesFromDocument(irreparable);
    });
}
