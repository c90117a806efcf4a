#pragma once
// The rules window's commands for the configuration as a whole and for broken rules: exporting it to a
// backup file (".xpl", written by the daemon), importing a backup, restoring the factory defaults and
// repairing the process paths of rules whose program has moved.
//
// The app chooses the file through the save panel (this object is its delegate and checks, before the panel
// closes, that a file can be made there) or the open panel, asks for the administrator's right where one is
// needed, and reports failures; the daemon reads and writes the backup and performs the reset (through the
// document). Texts are localization keys of the table "RulesWindow".
//
// A backup file's name carries today's date in the locale's short form, with the characters a file name
// cannot hold ("/", ":") written as "-". Export never empties a file that is already there: a present file
// is checked by opening it for writing without truncating it.

#include "FWCRule.h"
#include "FWCProfileSheets.h" // FWCRestoreFactoryDefaultsRight

#include <QDate>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class FWCDocument;
class FWCRuleCommands;
class FWCRuleSelection;
namespace NS {
class Window;
}

inline const QString FWCBackupFolderDefaultsKey = QStringLiteral("BackupFolder");
inline const QString FWCSuppressImportInfoAlertDefaultsKey = QStringLiteral("SuppressImportInfoAlert");
inline const QString FWCBackupFileExtension = QStringLiteral("xpl");
inline constexpr char FWCImportFromBackupRight[] = "io.quorv.FerrowallConfiguration.importFromBackup";

// What the factory-defaults sheet answers when it ends: cancelled, whether the right its options need was
// granted, and the daemon's reset option bits (1 own rules, 2 other users' rules, 4 profiles, 8 triggers).
struct FWCRestoreFactoryDefaultsAnswer {
    bool cancelled = true;
    bool authorized = false;
    unsigned options = 0;
};

// The path-repair alert: message key, informative text (localized, counts filled in) and button keys.
struct FWCPathRepairAlert {
    QString messageKey;
    QString informativeText;
    QStringList buttons;
    bool offersDeletion = false;
};

class FWCRuleBackupCommands {
public:
    // The factory-defaults sheet on the window, offering the profile and trigger options as asked; it asks
    // for the reset's right itself and calls `completion` when it ends.
    using RestoreSheet = std::function<void(const std::shared_ptr<NS::Window>& window, bool showsProfilesOption,
                                            bool showsNetworkTriggersOption,
                                            std::function<void(const FWCRestoreFactoryDefaultsAnswer&)> completion)>;

    // `window`: the rules window that sheets attach to (nil: they run application-modal).
    FWCRuleBackupCommands(FWCDocument& document, FWCRuleCommands& commands, FWCRuleSelection& selection,
                          std::function<std::shared_ptr<NS::Window>()> window);
    ~FWCRuleBackupCommands();
    FWCRuleBackupCommands(const FWCRuleBackupCommands&) = delete;
    FWCRuleBackupCommands& operator=(const FWCRuleBackupCommands&) = delete;

    // "Ferrowall - <date>" with the date in the locale's short form, made safe for a file name.
    static QString backupFileName(const QDate& date, const QLocale& locale = QLocale());
    // The remembered backup folder when something exists there, else the home folder.
    static QString backupFolder();

    // --- commands -----------------------------------------------------------------------------------------
    void exportToBackup();
    // The save panel's check of a chosen file: remembers its folder, then answers whether a file can be made
    // there (a refusal shows the export-failed alert; the panel stays open).
    bool validateURL(const QUrl& url);
    void importFromBackup();
    // The import's right, asked with a prompt on every import.
    static bool isAuthorizedToImportFromBackup();
    void restoreFactoryDefaults();
    // The default sheet asks "Restore" or "Cancel" and resets everything it offers (no option preserved),
    // with the reset's right; the rules window installs the sheet with the preserve options in its place.
    void setRestoreSheet(RestoreSheet sheet) { m_restoreSheet = std::move(sheet); }
    static RestoreSheet plainRestoreSheet();
    void repairProcessPath();

    // The alert for n irreparable rules out of t selected, offering their deletion when allowed.
    static FWCPathRepairAlert pathRepairAlert(qsizetype irreparable, qsizetype selected, bool deletable);

private:
    class PanelDelegate;
    FWCDocument& m_document;
    FWCRuleCommands& m_commands;
    FWCRuleSelection& m_selection;
    std::function<std::shared_ptr<NS::Window>()> m_window;
    std::shared_ptr<PanelDelegate> m_panelDelegate;
    RestoreSheet m_restoreSheet;
};
