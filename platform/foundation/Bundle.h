#pragma once
// Bundles: a directory holding a program (or a plug-in) with its Info dictionary and resources.
//
// Layouts:
//   X.app/Contents/Info.plist, X.app/Contents/MacOS/<executable>, X.app/Contents/Resources/...
//   a flat bundle: Info.plist, the executable and the resources directly in the directory.
// Localized resources live in <resources>/<language>.lproj/ ("en.lproj", "de.lproj", "Base.lproj").
//
// Resources are searched, as the platform does, first unlocalized (<resources>/<subdirectory>/), then in
// the preferred localizations' .lproj folders, then in Base.lproj, then in the development localization's
// folder. The user's languages come from LANGUAGE, LC_ALL, LC_MESSAGES or LANG (tests set an override).
//
// Strings tables are read once per bundle and kept; a broken table is logged once and reads as empty.

#include "foundation/Object.h"
#include "foundation/StringsTable.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <mutex>
#include <optional>

namespace NS {

// Architecture numbers answered by Bundle::executableArchitectures().
enum BundleExecutableArchitecture : int {
    BundleExecutableArchitectureI386 = 0x00000007,
    BundleExecutableArchitectureX86_64 = 0x01000007,
    BundleExecutableArchitectureARM = 0x0000000C,
    BundleExecutableArchitectureARM64 = 0x0100000C,
    BundleExecutableArchitecturePPC = 0x00000012,
    BundleExecutableArchitecturePPC64 = 0x01000012,
};

class Bundle : public Object {
    NS_OBJECT(Bundle, Object)
public:
    // Use bundleWithPath(); the constructor takes an absolute, clean directory path.
    explicit Bundle(QString path);

    // The bundle of the running program: X.app when the executable is X.app/Contents/MacOS/<exe>, else the
    // executable's directory as a flat bundle.
    static Ref<Bundle> mainBundle();
    // Replaces the main bundle (tests, and programs hosted by another executable); nil restores the default.
    static void setMainBundle(const Ref<Bundle>& bundle);
    // The bundle at a directory, made once per path and cached; nil when the path is not a directory.
    static Ref<Bundle> bundleWithPath(const QString& path);

    // Drops what the bundle has read (Info dictionary, strings tables, localizations), so that the next use
    // reads the files again. Values already handed out stay valid.
    void invalidateCaches();

    // --- Languages -----------------------------------------------------------------------------------------
    // The user's languages in order of preference, as language tags ("de-CH", "en"); ["en"] when nothing is set.
    static QStringList userLanguages();
    // Replaces the user's languages (tests); nullopt returns to the environment.
    static void setUserLanguagesOverride(std::optional<QStringList> languages);
    // The localizations out of `localizations` that best match `preferences` (default: the user's
    // languages): for the first preference that matches anything, the exact match and then the match of
    // its language alone ("de-CH" -> "de"); "English", "German", ... match "en", "de", ...; "Base" is never
    // chosen. When nothing matches: the development localization `fallback` if listed, else the first.
    static QStringList preferredLocalizationsFromArray(const QStringList& localizations,
                                                       const QStringList& preferences = {},
                                                       const QString& fallback = {});

    // --- Identity and Info dictionary ------------------------------------------------------------------
    QString bundlePath() const { return m_path; }
    QString bundleIdentifier() const; // CFBundleIdentifier, empty when there is none
    // The Info dictionary, plus "CFBundleInfoPlistURL" (a QUrl of the file read) when there is a file.
    // Empty when missing or unreadable (an unreadable one is logged once).
    QVariantMap infoDictionary() const;
    // The entries of InfoPlist.strings of the preferred localization.
    QVariantMap localizedInfoDictionary() const;
    // The localized value when there is one, else the Info dictionary's; invalid when neither has it.
    QVariant objectForInfoDictionaryKey(const QString& key) const;
    QString developmentLocalization() const; // CFBundleDevelopmentRegion, empty when not set
    // The executable: for the main bundle the running program; otherwise CFBundleExecutable in
    // Contents/MacOS/ (flat: the directory); empty when there is none.
    QString executablePath() const;
    // The architectures of the executable, read from its ELF header (machine and class), in the platform's
    // numbering (the constants below). Empty when there is no executable, it is not an ELF file or its
    // machine has no number here.
    QList<int> executableArchitectures() const;

    // --- Resources -----------------------------------------------------------------------------------------
    QString resourcePath() const; // Contents/Resources, or the directory of a flat bundle
    // The path of a resource file; empty when not found. `type` is the extension without dot (empty: `name`
    // is the whole file name); an empty name takes the first file of the type. With a localization, only
    // that .lproj folder is searched after the unlocalized one. Names climbing out of the bundle ("..")
    // are refused.
    QString pathForResource(const QString& name, const QString& type, const QString& subdirectory = {},
                            const QString& localization = {}) const;
    // Every file of the type (empty: every file), unlocalized ones first, then those of the preferred (or
    // the given) localization.
    QStringList pathsForResourcesOfType(const QString& type, const QString& subdirectory = {},
                                        const QString& localization = {}) const;
    QStringList localizations() const; // the names of the .lproj folders, sorted ("Base" included)
    QStringList preferredLocalizations() const; // from localizations() and the user's languages

    // --- Strings tables ------------------------------------------------------------------------------------
    // The text of `key` in the strings table `table` ("Localizable" when empty) of the preferred
    // localization. When the key is missing: `value` itself (a copy sharing its characters, so that
    // result.constData() == value.constData()) when it is not empty, else the key; a missing key with an
    // empty value answers "". Callers that must tell a missing key from a translation equal to `value`
    // pass `found` (set to whether the table has the key) or use localizedStringIfPresent().
    QString localizedStringForKey(const QString& key, const QString& value, const QString& table = {},
                                  bool* found = nullptr) const;
    std::optional<QString> localizedStringIfPresent(const QString& key, const QString& table = {}) const;
    // A whole table of the preferred localization (empty when there is none).
    StringsTable::Table stringsTable(const QString& table) const;

    QString description() const override; // "NSBundle </path/X.app>"

private:
    QString contentsPath() const; // <path>/Contents, or the path for a flat bundle
    bool isContentsLayout() const;
    QStringList searchLocalizations(const QString& localization) const;
    const StringsTable::Table& tableLocked(const QString& lproj, const QString& table) const;
    std::optional<StringsTable::Table> findTableLocked(const QString& table) const;

    const QString m_path;
    bool m_isMain = false;
    mutable std::recursive_mutex m_mutex;
    mutable std::optional<QVariantMap> m_info;
    mutable std::optional<QStringList> m_localizations;
    mutable QHash<QString, StringsTable::Table> m_tables; // "<lproj>/<table>" -> entries (empty when absent)
    mutable QHash<QString, bool> m_tableExists;
};

} // namespace NS
