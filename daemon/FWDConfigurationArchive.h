#pragma once
// The configuration files on disk.
//
// Layout of every configuration file: 16 bytes of digest, then a keyed archive whose root is an
// FWDConfiguration ("FWDSettings": main and exported files) or an FWDUserConfiguration ("FWDUserSettings":
// a user's file). The digest is MD5 over the archive, the file's inode number as decimal ASCII and, for the
// main file and the previous version's main file only, the 42-byte main-digest suffix. It binds a file to its
// inode, so a file that was edited, replaced or copied from elsewhere is detected; it is no protection
// against someone who can write the daemon's files (the key is only a proof of origin).
//
// Saving never exposes a partial file: a new file is written beside the old one ("<name>.saving"),
// synchronised, renamed over it and the folder synchronised; for the main file the file it replaces stays as
// "<name>.previous" (a hard link: same inode, so its digest holds). A failed save leaves the old file as it
// was and raises general alert 7. Only a regular file (or nothing) at a path is ever replaced.
//
// At start the main file must be a regular file of the daemon's user (root) that group and others cannot
// change, hold at least a digest and at most 64 MB, pass its digest test and decode. A main file that fails is
// kept beside itself ("<name>.rejected", "<name>.invalid" when it does not decode; numbered when taken;
// readable by root only), the reason is logged and the administrators are alerted (alert 1 for a wrong digest,
// whose reply can load the kept file, alert 2 otherwise); a folder at the path is left alone. The daemon then
// starts from the previous good file, else from the factory configuration. A user file with a wrong digest is
// kept beside itself and not applied (alert 3 for that user). Rejected files are never deleted, and a rejected
// file never costs the other files anything.
//
// Files written for a user (a user's file, an export) are written with that user's file-system identity
// (setfsuid for the writing thread); when the switch fails, the write is abandoned and logged. Paths below a
// user's home folder and the last component of every path are opened without following symbolic links,
// and a folder standing where a user's file belongs is reported, never removed.
//
// Reading and loading run on the main thread; writing runs on a background queue on a snapshot, one write at a
// time: a save that comes due during a write is written right after it, with the newest snapshot.

#include "FWDConfiguration.h"
#include "FWDConfigurationEnvironment.h"
#include "FWDConfigurationSizeLedger.h"

#include "foundation/KeyedUnarchiver.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <vector>

// --- Limits -----------------------------------------------------------------------------------------------
// What a configuration file may hold, one limit for saving and loading alike: at most
// FWDConfigurationEnvironment::maximumFileSize bytes, digest included, and no more values and objects than
// follow from that size (one value per 4 bytes: a saved rule's values take about that much of the file each,
// a reference, an offset and its own bytes, with keys and small numbers shared). A save counts its archive's values with the loader's
// own count and refuses an archive beyond these limits before it replaces anything, so whatever the daemon
// saves, it loads, and neither the main file nor its previous copy is ever replaced by one it cannot load.
NS::DecodingLimits FWDConfigurationFileLimits();
// Whether the archive is within FWDConfigurationFileLimits; *error says which limit it passes.
bool FWDConfigurationArchiveFits(const QByteArray& archive, QString* error = nullptr);

// --- Encoding -------------------------------------------------------------------------------------------
// The archive of a configuration (empty data and *error on failure).
QByteArray FWDEncodeSettingsArchive(const FWDConfiguration& settings, QString* error = nullptr);
// Decodes an archive (no digest) with the configuration allow-list and FWDConfigurationFileLimits: unknown classes decode as
// plain FWModelObject placeholders (logged) and are dropped. nil and *error when the data is no archive or
// its root is no configuration.
NS::Ref<FWDConfiguration> FWDDecodeSettingsArchive(const QByteArray& archive, QString* error = nullptr);
// The 16-byte digest of a configuration file.
QByteArray FWDConfigurationDigest(const QByteArray& archive, quint64 inode, bool mainFile);

// --- Writing ----------------------------------------------------------------------------------------------
// Replaces the contents of an existing regular file (not through a symbolic link), synchronised to disk.
bool FWDWriteDataToFile(const QByteArray& data, const QString& path);
// Writes one configuration file (main or export) with the digest of its inode; mode 0600, owner root where
// the writer may change it.
bool FWDWriteSettingsArchive(const FWDConfiguration& settings, const QString& path);
// Writes a user's part of the snapshot into the user's file, as the user. True when written or skipped
// (no home, home under "/private/").
bool FWDWriteUserSettings(const FWDConfiguration& snapshot, quint32 userID);
// The main file and the files of the users whose agents are active; false when another write holds the lock.
bool FWDWriteToDiskWithUserContexts(const FWDConfiguration& snapshot, const std::vector<FWDKnownUser>& contexts);
// The user's home folder joined with the relative path, empty when the home folder does not exist.
QString FWDUserFilePath(quint32 userID, const QString& relativePath);

// --- Reading and loading ----------------------------------------------------------------------------------
NS::Ref<FWDConfiguration> FWDReadSettingsArchive(const QString& path, bool skipDigest, QVariantMap* information);
NS::Ref<FWDConfiguration> FWDLoadSettingsFromFile(const QString& path, std::optional<quint32> userID, bool factory,
                                                  bool skipDigest, QVariantMap* information);
// The main configuration with its fall-backs (never nil unless noFallBack). A null path means the main file.
NS::Ref<FWDConfiguration> FWDLoadMainSettings(const QString& path, bool noFallBack);
// What the daemon's store starts from: the main file, else the previous version's, else the factory rules.
NS::Ref<FWDConfiguration> FWDLoadSharedSettings();
// The measure of the main file's archive that the last FWDLoadMainSettings of this thread loaded (after the
// write that merged the factory rules into it, if any); nullopt when the store it made came from elsewhere
// (another file, the factory rules).
std::optional<FWDArchiveComposition::Measured> FWDLastMainArchive();
// Loads a file as the new store (handed to env.replaceSharedStore), then uploads the kernel tables.
bool FWDReplaceSharedSettingsFromFile(const QString& path, bool noFallBack);
// Merges the user's file (null path: the user's current file) into the store.
bool FWDLoadUserSettingsFromPath(FWDConfigurationStore& store, const QString& path, quint32 userID);
bool FWDLoadUserSettings(FWDConfigurationStore& store, quint32 userID);
void FWDReloadUserSettingsOrRestoreFactoryRules(FWDConfigurationStore& store, const QString& path, quint32 userID);

// --- Restore and export (a client's requests) ----------------------------------------------------------------
// Restores a main configuration (administrators only) or the caller's user configuration from the path,
// which is read with the caller's file-system identity. A dated safety copy of the main file is left beside
// it ("<name>_yyyy-MM-dd_HHmmss.<ext>"); a failed restore deletes it again. The file is read once and
// decoded strictly (FWDConfiguration::StrictDecoding): an archive in which any object fails to decode is
// refused whole and the store stays as it was, as it does when a user's part would make the store too large
// to save. False with the reason in *why.
bool FWDRestoreFromFile(const QString& path, quint32 callerUserID, QString* why = nullptr);
// Writes the store to the path as the caller: the whole configuration for an administrator, the caller's own
// part otherwise, durably (a failure leaves an older file whole). False with the reason in *why.
bool FWDExportConfigurationTo(const NS::Ref<FWDConfiguration>& snapshot, const QString& path, quint32 callerUserID,
                              QString* why);
// The same on a background queue. `done` (optional) runs on the writing thread with the result.
void FWDWriteConfigurationTo(const NS::Ref<FWDConfiguration>& snapshot, const QString& path, quint32 callerUserID,
                             std::function<void(bool)> done = {});

// --- Factory resource ----------------------------------------------------------------------------------------
// Deciphers the resource, checks the keyed digest of the archive and decodes the dictionary; nullopt on any
// failure (logged).
std::optional<QVariantMap> FWDReadFactoryFile(const QString& path, const QByteArray& cipherKey,
                                              const QByteArray& digestKey);
// The resource bytes for a dictionary ("factoryRuleSetVersion", "factoryRuleSet"); empty on failure.
QByteArray FWDMakeFactoryFileData(const QVariantMap& dictionary, const QByteArray& cipherKey,
                                  const QByteArray& digestKey);

// --- New-install marker --------------------------------------------------------------------------------------
bool FWNewInstallMarkerCheck(const QString& path);
bool FWNewInstallMarkerWrite(const QString& path);
bool FWNewInstallMarkerRemove(const QString& path);

// --- Coalesced saving ------------------------------------------------------------------------------------------
// One per daemon. The store calls scheduleSave() after changes; 1.2 s later (on the process clock) a
// snapshot is taken on the main thread and written on a background queue. When a write is still under way
// the snapshot waits (a newer one replaces it) and the running write writes it next: never two writes at
// once, none dropped. saveNow() writes synchronously at shutdown (after a background write that holds the
// lock) and flushes the file systems.
//
// A save that fails (a full disk, an I/O error) is tried again without waiting for another change: after
// saveRetryDelay seconds, doubled after each further failure up to maximumSaveRetryDelay, each attempt
// logged with the time of the next; a change meanwhile saves at the usual delay. A configuration beyond
// FWDConfigurationFileLimits is not tried again (it would be refused again); until a save succeeds,
// overLimitReason() tells why. Every save measures its archive for the size ledger (written or refused, and
// whatever waits behind it), which refuses the store's new objects before they are acknowledged when the
// file would pass the limits.
class FWDConfigurationSaver {
public:
    static FWDConfigurationSaver& shared();

    // Takes the snapshot to write (main thread).
    void setSnapshotProvider(std::function<NS::Ref<FWDConfiguration>()> provider);
    void scheduleSave();
    bool isSavePending() const;
    bool saveNow();
    // Waits until no background write is running or queued (tests and shutdown); false after the timeout.
    bool waitForBackgroundWrites(double timeoutSeconds = 30.0);
    int completedWrites() const;
    // Why the last save was refused as beyond FWDConfigurationFileLimits; empty once a save succeeded.
    QString overLimitReason() const;
    // The seconds until the next attempt after a failed save; 0 when none is due.
    double retryDelay() const;
    // How large the store's file would be (measured by the saves; see FWDConfigurationSizeLedger).
    FWDConfigurationSizeLedger& sizeLedger();

private:
    FWDConfigurationSaver() = default;
    struct State;
    State& state() const;
    void scheduleSaveAfter(double delay, bool retry);
    void writeFinished(int outcome);
};
