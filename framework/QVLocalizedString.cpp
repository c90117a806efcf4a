#include "QVLocalizedString.h"
#include "QVLocalizationPrivate.h"

#include "foundation/Bundle.h"
#include "foundation/MissingResources.h"
#include "foundation/Null.h"
#include "foundation/UserDefaults.h"

#include <QSet>
#include <cstdio>
#include <mutex>

namespace {

const QString MissingKeyMarker = QStringLiteral("<@missing-key-marker@>");
const QString NotYetLocalized = QStringLiteral("<#not-yet-localized#>");
const QString DefaultTable = QStringLiteral("Localizable");

// Process-wide state, made on first use and kept until the process ends.
struct LocalizationState {
    std::mutex mutex;
    bool started = false;
    NS::Ref<NS::Bundle> defaultBundle;
    QString loggingMode;       // null: reporting off
    QSet<QString> reportedKeys; // every missing key met since start, when reporting is on
    std::optional<bool> english;
    QString programTable; // the program's own table, searched after "Localizable"
};

LocalizationState& state()
{
    static LocalizationState* s = new LocalizationState;
    return *s;
}

bool containsLetter(const QString& key)
{
    for (char32_t c : key.toUcs4())
        if (QChar::isLetter(c))
            return true;
    return false;
}

void printMissingKey(const QString& key)
{
    QString escaped = key;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    const QByteArray utf8 = escaped.toUtf8();
    std::fprintf(stdout, "\"%s\" = \"<#not-yet-localized#>\";\n", utf8.constData());
    std::fflush(stdout);
}

} // namespace

void QVSetProgramLocalizationTable(const QString& table)
{
    LocalizationState& s = state();
    std::lock_guard guard(s.mutex);
    s.programTable = table;
}

QString QVLocalizedString(const QString& key, const QString& table, const NS::Ref<NS::Bundle>& bundle, bool* found)
{
    if (found)
        *found = false;
    if (key.isNull())
        return QString();

    LocalizationState& s = state();
    NS::Ref<NS::Bundle> source = bundle;
    {
        std::lock_guard guard(s.mutex);
        if (!s.started) {
            s.started = true;
            s.loggingMode =
                NS::UserDefaults::standardUserDefaults()->stringForKey(QStringLiteral("LogMissingLocalizations"));
        }
        if (!source) {
            if (!s.defaultBundle)
                s.defaultBundle = NS::Bundle::mainBundle();
            source = s.defaultBundle;
        }
    }

    std::optional<QString> text =
        source ? source->localizedStringIfPresent(key, table.isNull() ? DefaultTable : table) : std::nullopt;
    if (!text && source && table.isNull()) {
        QString programTable;
        {
            std::lock_guard guard(s.mutex);
            programTable = s.programTable;
        }
        if (!programTable.isEmpty())
            text = source->localizedStringIfPresent(key, programTable);
    }
    if (text && *text != NotYetLocalized) {
        if (found)
            *found = true;
        return *text;
    }
    if (!found)
        NS::recordMissingResource({NS::MissingResourceKind::String, table.isNull() ? QString() : table, key});
    if (text) // a placeholder text counts as not localized, but it was put there on purpose: never printed
        return key;

    bool print = false;
    {
        std::lock_guard guard(s.mutex);
        if (!s.loggingMode.isNull() && !s.reportedKeys.contains(key)) {
            s.reportedKeys.insert(key);
            const bool tableMatches = s.loggingMode == QLatin1String("all") || s.loggingMode == table ||
                                      (table.isNull() && s.loggingMode == DefaultTable);
            print = tableMatches && containsLetter(key);
        }
    }
    if (print)
        printMissingKey(key);
    return key;
}

QString QVLocalizedStringFromTable(const QString& key, const QString& table)
{
    return QVLocalizedString(key, table, nullptr);
}

QString QVLocalizedStringForKey(const QString& key) { return QVLocalizedString(key, QString(), nullptr); }

bool QVLocalizeDictionaryValue(QVariantMap& dictionary, const QString& key, const QString& table,
                               const NS::Ref<NS::Bundle>& bundle)
{
    const QVariant value = dictionary.value(key);
    if (NS::isNilOrNull(value))
        return false;
    // Only texts are keys of a strings table; another kind of value is left alone.
    if (value.metaType().id() != QMetaType::QString)
        return false;
    dictionary.insert(key, QVLocalizedString(value.toString(), table, bundle));
    return true;
}

QString QVPreferredLocalization()
{
    NS::Ref<NS::Bundle> main = NS::Bundle::mainBundle();
    if (!main)
        return QString();
    const QStringList preferred = main->preferredLocalizations();
    return preferred.isEmpty() ? main->developmentLocalization() : preferred.first();
}

bool QVPreferredLocalizationIsEnglish()
{
    LocalizationState& s = state();
    {
        std::lock_guard guard(s.mutex);
        if (s.english)
            return *s.english;
    }
    NS::Ref<NS::Bundle> main = NS::Bundle::mainBundle();
    const QStringList preferred = main ? main->preferredLocalizations() : QStringList();
    const bool english = preferred.isEmpty() || preferred.first() == QLatin1String("en") ||
                         preferred.first() == QLatin1String("English");
    std::lock_guard guard(s.mutex);
    if (!s.english)
        s.english = english;
    return *s.english;
}

void QVLocalizationResetForTesting()
{
    LocalizationState& s = state();
    std::lock_guard guard(s.mutex);
    s.started = false;
    s.defaultBundle.reset();
    s.loggingMode = QString();
    s.reportedKeys.clear();
    s.english.reset();
    s.programTable = QString();
}

QVShippedTextsForTesting::QVShippedTextsForTesting(const QString& bundlePath, const QString& programTable)
{
    QVLocalizationResetForTesting();
    NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("en")});
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(bundlePath));
    QVSetProgramLocalizationTable(programTable);
    NS::clearMissingResources();
}

QVShippedTextsForTesting::~QVShippedTextsForTesting()
{
    NS::clearMissingResources();
    NS::Bundle::setMainBundle(nullptr);
    NS::Bundle::setUserLanguagesOverride(std::nullopt);
    QVLocalizationResetForTesting();
}

QStringList QVShippedTextsForTesting::missingTexts()
{
    QStringList texts;
    for (const QString& missing : NS::missingResourceDescriptions())
        if (missing.startsWith(QStringLiteral("string ")))
            texts << missing;
    return texts;
}
