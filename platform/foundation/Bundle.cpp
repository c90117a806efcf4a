#include "foundation/Bundle.h"
#include "foundation/MissingResources.h"

#include "foundation/Log.h"
#include "foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(Bundle, "NSBundle", 0)

namespace {

struct Globals {
    std::mutex mutex;
    QHash<QString, Ref<Bundle>> bundles; // by clean absolute path
    Ref<Bundle> main;
    Ref<Bundle> mainOverride;
    std::optional<QStringList> languages;
};

Globals& globals()
{
    static Globals* g = new Globals; // never destroyed: bundles may be asked for during static destruction
    return *g;
}

const QString LprojSuffix = QStringLiteral(".lproj");

// True when a relative name stays inside the folder it is looked up in.
bool isSafeRelative(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

// A language tag in a comparable form: "de_CH.UTF-8@euro" -> "de-ch", "German" -> "de".
QString normalizedTag(QString tag)
{
    static const QHash<QString, QString> legacy = {
        {QStringLiteral("english"), QStringLiteral("en")},   {QStringLiteral("german"), QStringLiteral("de")},
        {QStringLiteral("french"), QStringLiteral("fr")},    {QStringLiteral("japanese"), QStringLiteral("ja")},
        {QStringLiteral("spanish"), QStringLiteral("es")},   {QStringLiteral("italian"), QStringLiteral("it")},
        {QStringLiteral("dutch"), QStringLiteral("nl")},     {QStringLiteral("swedish"), QStringLiteral("sv")},
        {QStringLiteral("danish"), QStringLiteral("da")},    {QStringLiteral("norwegian"), QStringLiteral("no")},
        {QStringLiteral("finnish"), QStringLiteral("fi")},   {QStringLiteral("portuguese"), QStringLiteral("pt")},
        {QStringLiteral("chinese"), QStringLiteral("zh")},   {QStringLiteral("korean"), QStringLiteral("ko")},
    };
    qsizetype cut = tag.indexOf(QLatin1Char('.'));
    if (cut >= 0)
        tag.truncate(cut);
    cut = tag.indexOf(QLatin1Char('@'));
    if (cut >= 0)
        tag.truncate(cut);
    tag = tag.replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    if (tag == QLatin1String("c") || tag == QLatin1String("posix"))
        return QStringLiteral("en");
    return legacy.value(tag, tag);
}

QString languageOf(const QString& normalized)
{
    qsizetype dash = normalized.indexOf(QLatin1Char('-'));
    return dash < 0 ? normalized : normalized.left(dash);
}

QString currentExecutable() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

// The architecture named by an ELF header's class (32/64-bit) and machine; 0 for anything else.
int elfArchitecture(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = file.read(20); // e_ident (16 bytes), e_type (2), e_machine (2)
    if (header.size() < 20 || !header.startsWith("\x7f" "ELF"))
        return 0;
    const auto byte = [&](int i) { return unsigned(static_cast<unsigned char>(header[i])); };
    const unsigned elfClass = byte(4); // 1: 32-bit, 2: 64-bit
    const unsigned data = byte(5);     // 1: little-endian, 2: big-endian
    unsigned machine;
    if (data == 1)
        machine = byte(18) | (byte(19) << 8);
    else if (data == 2)
        machine = (byte(18) << 8) | byte(19);
    else
        return 0;
    enum : unsigned { EM_386 = 3, EM_PPC = 20, EM_PPC64 = 21, EM_ARM = 40, EM_X86_64 = 62, EM_AARCH64 = 183 };
    if (elfClass == 1) {
        switch (machine) {
        case EM_386: return BundleExecutableArchitectureI386;
        case EM_ARM: return BundleExecutableArchitectureARM;
        case EM_PPC: return BundleExecutableArchitecturePPC;
        default: return 0; // includes the 32-bit-pointer ABI of x86_64, which has no number of its own
        }
    }
    if (elfClass == 2) {
        switch (machine) {
        case EM_X86_64: return BundleExecutableArchitectureX86_64;
        case EM_AARCH64: return BundleExecutableArchitectureARM64;
        case EM_PPC64: return BundleExecutableArchitecturePPC64;
        default: return 0;
        }
    }
    return 0;
}

} // namespace

Bundle::Bundle(QString path) : m_path(std::move(path)) {}

// --- Making bundles -----------------------------------------------------------------------------------------

Ref<Bundle> Bundle::mainBundle()
{
    Globals& g = globals();
    std::lock_guard lock(g.mutex);
    if (g.mainOverride)
        return g.mainOverride;
    if (!g.main) {
        const QString exe = currentExecutable();
        QDir dir = QFileInfo(exe).absoluteDir();
        QString path = dir.path();
        if (dir.dirName() == QLatin1String("MacOS") && dir.cdUp() && dir.dirName() == QLatin1String("Contents")
            && dir.cdUp())
            path = dir.path();
        path = QDir::cleanPath(path);
        auto bundle = make<Bundle>(path);
        bundle->m_isMain = true;
        g.main = bundle;
        g.bundles.insert(path, bundle);
    }
    return g.main;
}

void Bundle::setMainBundle(const Ref<Bundle>& bundle)
{
    Globals& g = globals();
    std::lock_guard lock(g.mutex);
    g.mainOverride = bundle;
}

Ref<Bundle> Bundle::bundleWithPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.isDir())
        return {};
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    Globals& g = globals();
    std::lock_guard lock(g.mutex);
    Ref<Bundle>& slot = g.bundles[clean];
    if (!slot)
        slot = make<Bundle>(clean);
    return slot;
}

void Bundle::invalidateCaches()
{
    std::lock_guard lock(m_mutex);
    m_info.reset();
    m_localizations.reset();
    m_tables.clear();
    m_tableExists.clear();
}

// --- Languages ----------------------------------------------------------------------------------------------

QStringList Bundle::userLanguages()
{
    {
        Globals& g = globals();
        std::lock_guard lock(g.mutex);
        if (g.languages)
            return *g.languages;
    }
    QStringList languages;
    const QString list = qEnvironmentVariable("LANGUAGE");
    for (const QString& l : list.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        languages << l;
    if (languages.isEmpty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const QString value = qEnvironmentVariable(name);
            if (!value.isEmpty()) {
                languages << value;
                break;
            }
        }
    }
    QStringList tags;
    for (const QString& l : languages) {
        QString tag = normalizedTag(l);
        // Region in upper case, as language tags write it: "de-CH".
        qsizetype dash = tag.indexOf(QLatin1Char('-'));
        if (dash > 0)
            tag = tag.left(dash) + QLatin1Char('-') + tag.mid(dash + 1).toUpper();
        if (!tag.isEmpty() && !tags.contains(tag))
            tags << tag;
    }
    if (tags.isEmpty())
        tags << QStringLiteral("en");
    return tags;
}

void Bundle::setUserLanguagesOverride(std::optional<QStringList> languages)
{
    Globals& g = globals();
    std::lock_guard lock(g.mutex);
    g.languages = std::move(languages);
}

QStringList Bundle::preferredLocalizationsFromArray(const QStringList& localizations, const QStringList& preferences,
                                                    const QString& fallback)
{
    QStringList candidates;
    for (const QString& l : localizations)
        if (l != QLatin1String("Base") && !candidates.contains(l))
            candidates << l;
    if (candidates.isEmpty())
        return {};
    const QStringList prefs = preferences.isEmpty() ? userLanguages() : preferences;
    for (const QString& pref : prefs) {
        const QString want = normalizedTag(pref);
        const QString wantLanguage = languageOf(want);
        QStringList result;
        for (const QString& c : candidates)
            if (normalizedTag(c) == want)
                result << c;
        for (const QString& c : candidates)
            if (normalizedTag(c) == wantLanguage && !result.contains(c))
                result << c;
        if (result.isEmpty()) // a preference without region takes a regional localization ("de" -> "de-AT")
            for (const QString& c : candidates)
                if (languageOf(normalizedTag(c)) == wantLanguage) {
                    result << c;
                    break;
                }
        if (!result.isEmpty())
            return result;
    }
    if (!fallback.isEmpty())
        for (const QString& c : candidates)
            if (normalizedTag(c) == normalizedTag(fallback))
                return {c};
    return {candidates.first()};
}

// --- Layout and Info dictionary -------------------------------------------------------------------------------

bool Bundle::isContentsLayout() const { return QFileInfo(m_path + QStringLiteral("/Contents")).isDir(); }

QString Bundle::contentsPath() const { return isContentsLayout() ? m_path + QStringLiteral("/Contents") : m_path; }

QString Bundle::resourcePath() const
{
    return isContentsLayout() ? m_path + QStringLiteral("/Contents/Resources") : m_path;
}

QVariantMap Bundle::infoDictionary() const
{
    std::lock_guard lock(m_mutex);
    if (m_info)
        return *m_info;
    QVariantMap info;
    const QString file = contentsPath() + QStringLiteral("/Info.plist");
    if (QFileInfo::exists(file)) {
        QString error;
        QVariant plist = PropertyList::readFile(file, &error);
        if (plist.metaType().id() == QMetaType::QVariantMap) {
            info = plist.toMap();
            info.insert(QStringLiteral("CFBundleInfoPlistURL"), QUrl::fromLocalFile(file));
        } else {
            Log("Cannot read the Info dictionary %@: %@", file,
                error.isEmpty() ? QStringLiteral("not a dictionary") : error);
        }
    }
    m_info = info;
    return info;
}

QString Bundle::bundleIdentifier() const
{
    QVariant id = infoDictionary().value(QStringLiteral("CFBundleIdentifier"));
    return id.metaType().id() == QMetaType::QString ? id.toString() : QString();
}

QString Bundle::developmentLocalization() const
{
    QVariant region = infoDictionary().value(QStringLiteral("CFBundleDevelopmentRegion"));
    return region.metaType().id() == QMetaType::QString ? region.toString() : QString();
}

QVariantMap Bundle::localizedInfoDictionary() const
{
    QVariantMap map;
    const StringsTable::Table table = stringsTable(QStringLiteral("InfoPlist"));
    for (auto it = table.begin(); it != table.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QVariant Bundle::objectForInfoDictionaryKey(const QString& key) const
{
    std::optional<QString> localized = localizedStringIfPresent(key, QStringLiteral("InfoPlist"));
    if (localized)
        return *localized;
    return infoDictionary().value(key);
}

QString Bundle::executablePath() const
{
    if (m_isMain)
        return currentExecutable();
    QVariant name = infoDictionary().value(QStringLiteral("CFBundleExecutable"));
    if (name.metaType().id() != QMetaType::QString || !isSafeRelative(name.toString()) || name.toString().isEmpty())
        return QString();
    const QString dir = isContentsLayout() ? m_path + QStringLiteral("/Contents/MacOS") : m_path;
    const QString path = dir + QLatin1Char('/') + name.toString();
    return QFileInfo(path).isFile() ? path : QString();
}

QList<int> Bundle::executableArchitectures() const
{
    const QString path = executablePath();
    const int architecture = path.isEmpty() ? 0 : elfArchitecture(path);
    return architecture ? QList<int>{architecture} : QList<int>{};
}

// --- Resources ----------------------------------------------------------------------------------------------

QStringList Bundle::localizations() const
{
    std::lock_guard lock(m_mutex);
    if (!m_localizations) {
        QStringList names;
        const QStringList dirs = QDir(resourcePath()).entryList({QStringLiteral("*.lproj")}, QDir::Dirs, QDir::Name);
        for (const QString& d : dirs)
            names << d.chopped(LprojSuffix.size());
        m_localizations = names;
    }
    return *m_localizations;
}

QStringList Bundle::preferredLocalizations() const
{
    return preferredLocalizationsFromArray(localizations(), {}, developmentLocalization());
}

// The .lproj folders to search, in order (without the unlocalized folder).
QStringList Bundle::searchLocalizations(const QString& localization) const
{
    const QStringList available = localizations();
    if (!localization.isEmpty())
        return available.contains(localization) ? QStringList{localization} : QStringList{};
    QStringList order = preferredLocalizations();
    if (available.contains(QStringLiteral("Base")))
        order << QStringLiteral("Base");
    const QString development = developmentLocalization();
    for (const QString& l : available)
        if (!order.contains(l) && normalizedTag(l) == normalizedTag(development))
            order << l;
    return order;
}

QString Bundle::pathForResource(const QString& name, const QString& type, const QString& subdirectory,
                                const QString& localization) const
{
    if (!isSafeRelative(name) || !isSafeRelative(type) || type.contains(QLatin1Char('/'))
        || !isSafeRelative(subdirectory) || !isSafeRelative(localization) || localization.contains(QLatin1Char('/')))
        return QString();
    if (name.isEmpty() && type.isEmpty())
        return QString();
    const QString fileName = type.isEmpty() ? name : name + QLatin1Char('.') + type;
    const QString sub = subdirectory.isEmpty() ? QString() : QLatin1Char('/') + subdirectory;
    QStringList dirs{resourcePath() + sub};
    for (const QString& l : searchLocalizations(localization))
        dirs << resourcePath() + QLatin1Char('/') + l + LprojSuffix + sub;
    for (const QString& dir : dirs) {
        if (!name.isEmpty()) {
            const QString path = QDir::cleanPath(dir + QLatin1Char('/') + fileName);
            if (QFileInfo::exists(path))
                return path;
        } else {
            const QStringList files = QDir(dir).entryList({QStringLiteral("*.") + type},
                                                          QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            if (!files.isEmpty())
                return QDir::cleanPath(dir + QLatin1Char('/') + files.first());
        }
    }
    return QString();
}

QStringList Bundle::pathsForResourcesOfType(const QString& type, const QString& subdirectory,
                                            const QString& localization) const
{
    if (!isSafeRelative(type) || type.contains(QLatin1Char('/')) || !isSafeRelative(subdirectory)
        || !isSafeRelative(localization) || localization.contains(QLatin1Char('/')))
        return {};
    const QString sub = subdirectory.isEmpty() ? QString() : QLatin1Char('/') + subdirectory;
    QStringList dirs{resourcePath() + sub};
    const QStringList locs = localization.isEmpty() ? preferredLocalizations() : searchLocalizations(localization);
    for (const QString& l : locs)
        dirs << resourcePath() + QLatin1Char('/') + l + LprojSuffix + sub;
    const QStringList filter = type.isEmpty() ? QStringList{} : QStringList{QStringLiteral("*.") + type};
    QStringList paths;
    for (const QString& dir : dirs) {
        QDir d(dir);
        QStringList files = d.entryList(filter, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& f : files) {
            if (f.endsWith(LprojSuffix) && type != QLatin1String("lproj"))
                continue; // localization folders are not resources
            paths << QDir::cleanPath(dir + QLatin1Char('/') + f);
        }
    }
    return paths;
}

// --- Strings tables -----------------------------------------------------------------------------------------

const StringsTable::Table& Bundle::tableLocked(const QString& lproj, const QString& table) const
{
    const QString cacheKey = lproj + QLatin1Char('/') + table;
    auto it = m_tables.find(cacheKey);
    if (it != m_tables.end())
        return *it;
    const QString dir = lproj.isEmpty() ? resourcePath() : resourcePath() + QLatin1Char('/') + lproj + LprojSuffix;
    const QString file = dir + QLatin1Char('/') + table + QStringLiteral(".strings");
    StringsTable::Table entries;
    bool exists = QFileInfo(file).isFile();
    if (exists) {
        QString error;
        if (!StringsTable::parseFile(file, &entries, &error)) {
            Log("Cannot read the strings table %@", error); // once: the empty result is kept
            entries.clear();
        }
    }
    m_tableExists.insert(cacheKey, exists);
    return *m_tables.insert(cacheKey, entries);
}

std::optional<StringsTable::Table> Bundle::findTableLocked(const QString& table) const
{
    if (!isSafeRelative(table))
        return std::nullopt;
    const QString name = table.isEmpty() ? QStringLiteral("Localizable") : table;
    QStringList order = searchLocalizations(QString());
    order << QString(); // the unlocalized table last
    for (const QString& l : order) {
        const StringsTable::Table& t = tableLocked(l, name);
        if (m_tableExists.value(l + QLatin1Char('/') + name))
            return t;
    }
    return std::nullopt;
}

StringsTable::Table Bundle::stringsTable(const QString& table) const
{
    std::lock_guard lock(m_mutex);
    return findTableLocked(table).value_or(StringsTable::Table{});
}

std::optional<QString> Bundle::localizedStringIfPresent(const QString& key, const QString& table) const
{
    if (key.isEmpty())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    std::optional<StringsTable::Table> t = findTableLocked(table);
    if (!t)
        return std::nullopt;
    auto it = t->constFind(key);
    if (it == t->constEnd())
        return std::nullopt;
    return *it;
}

QString Bundle::localizedStringForKey(const QString& key, const QString& value, const QString& table,
                                      bool* found) const
{
    std::optional<QString> text = localizedStringIfPresent(key, table);
    if (found)
        *found = text.has_value();
    if (text)
        return *text;
    if (!found) // a caller that asks whether the key is there probes; any other caller wanted a text
        recordMissingResource({MissingResourceKind::String, table, key});
    if (!value.isEmpty())
        return value; // the caller's own string object, shared
    return key.isNull() ? QStringLiteral("") : key;
}

QString Bundle::description() const { return QStringLiteral("NSBundle <%1>").arg(m_path); }

} // namespace NS
