#include "QVLocalization.h"
#include "QVLocalizationPrivate.h"
#include "QVLocalizedString.h"
#include "QVNibLocalization.h"

#include "foundation/Bundle.h"
#include "foundation/MissingResources.h"
#include "foundation/Null.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

NS::Ref<NS::Bundle> textsBundle()
{
    return NS::Bundle::bundleWithPath(QStringLiteral(FW_TEST_DATA_DIR "/Texts.bundle"));
}

// Each test starts as a fresh process would: the main bundle is the test bundle, English is preferred, and
// LogMissingLocalizations has the given value (nil: not set) when the first look-up reads it.
class LocalizedStrings : public ::testing::Test {
protected:
    void start(const QVariant& loggingMode = {})
    {
        QVLocalizationResetForTesting();
        NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("en")});
        NS::Bundle::setMainBundle(textsBundle());
        QVariantMap registration;
        if (loggingMode.isValid())
            registration.insert(QStringLiteral("LogMissingLocalizations"), loggingMode);
        NS::UserDefaults::standardUserDefaults()->setVolatileDomain(registration, NS::RegistrationDomain);
    }
    void TearDown() override
    {
        NS::UserDefaults::standardUserDefaults()->setVolatileDomain({}, NS::RegistrationDomain);
        NS::Bundle::setMainBundle(nullptr);
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
        QVLocalizationResetForTesting();
    }
    // What the look-ups in `body` print to standard output.
    template <class F> std::string printed(F&& body)
    {
        testing::internal::CaptureStdout();
        body();
        return testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST_F(LocalizedStrings, LooksUpTextsAndFallsBackToTheKey)
{
    start();
    struct Case {
        const char* key;
        const char* table;
        const char* expected;
    } cases[] = {
        {"Hello", nullptr, "Hello there"},
        {"Hello", "Localizable", "Hello there"},
        {"Window", "Other", "Window (other table)"},
        {"Window", nullptr, "Window"},        // missing key
        {"Hello", "NoSuchTable", "Hello"},    // missing table
        {"Pending", nullptr, "Pending"},      // placeholder text
        {"Marker", nullptr, "<@missing-key-marker@>"}, // the marker text is a present text
    };
    for (const auto& c : cases) {
        const QString table = c.table ? QString::fromLatin1(c.table) : QString();
        EXPECT_EQ(QVLocalizedString(QString::fromLatin1(c.key), table), QString::fromUtf8(c.expected)) << c.key;
    }
    EXPECT_EQ(QVLocalizedStringForKey(QStringLiteral("Hello")), "Hello there");
    EXPECT_EQ(QVLocalizedStringFromTable(QStringLiteral("Window"), QStringLiteral("Other")), "Window (other table)");
    EXPECT_EQ(QVLocalization::localizedString(QStringLiteral("Hello")), "Hello there");
    EXPECT_EQ(QVLocalization::localizedStringFromTable(QStringLiteral("Window"), QStringLiteral("Other"), textsBundle()),
              "Window (other table)");
}

// A program's own table is searched after the shared default table, never in place of a named one.
TEST_F(LocalizedStrings, TheProgramsTableServesKeysMissingFromTheDefaultTable)
{
    start();
    QVSetProgramLocalizationTable(QStringLiteral("Other"));
    EXPECT_EQ(QVLocalizedString(QStringLiteral("Window")), "Window (other table)");
    EXPECT_EQ(QVLocalizedString(QStringLiteral("Hello")), "Hello there"); // the default table first
    EXPECT_EQ(QVLocalizedString(QStringLiteral("Window"), QStringLiteral("NoSuchTable")), "Window");
    QVSetProgramLocalizationTable(QString());
    EXPECT_EQ(QVLocalizedString(QStringLiteral("Window")), "Window");
}

// A key without a text is what would reach the screen as a raw key: it goes into the record of missing
// resources, with its table, unless the caller only asked (passed `found`) or the text is there.
TEST_F(LocalizedStrings, KeysWithoutATextAreRecordedUnlessTheCallerOnlyAsks)
{
    start();
    NS::clearMissingResources();
    QVSetProgramLocalizationTable(QStringLiteral("Other"));
    QVLocalizedString(QStringLiteral("Hello"));                                // in the default table
    QVLocalizedString(QStringLiteral("Window"));                               // in the program's table
    QVLocalizedStringFromTable(QStringLiteral("Window"), QStringLiteral("Other"));
    QVLocalizedString(QStringLiteral("Absent"));                               // nowhere
    QVLocalizedString(QStringLiteral("Pending"));                              // only the placeholder text
    QVLocalizedStringFromTable(QStringLiteral("Hello"), QStringLiteral("Other")); // in another table only
    QVLocalizedString(QStringLiteral("Hello"), QStringLiteral("NoSuchTable"));
    bool found = true;
    EXPECT_EQ(QVLocalizedString(QStringLiteral("Asked only"), {}, nullptr, &found), "Asked only");
    EXPECT_FALSE(found);
    EXPECT_EQ(QVLocalizedString(QStringLiteral("Hello"), {}, nullptr, &found), "Hello there");
    EXPECT_TRUE(found);
    EXPECT_EQ(QVLocalizedText(QStringLiteral("Plain English"), {}, textsBundle()), "Plain English");
    EXPECT_EQ(NS::missingResourceDescriptions(),
              (QStringList{QStringLiteral("string Localizable: Absent"), QStringLiteral("string Localizable: Pending"),
                           QStringLiteral("string Other: Hello"), QStringLiteral("string NoSuchTable: Hello")}));
    QVSetProgramLocalizationTable(QString());
    NS::clearMissingResources();
}

TEST_F(LocalizedStrings, PreferredLanguageChoosesTheTable)
{
    start();
    NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("de")});
    textsBundle()->invalidateCaches();
    EXPECT_EQ(QVLocalizedString(QStringLiteral("Hello"), {}, textsBundle()), "Hallo");
    EXPECT_EQ(QVPreferredLocalization(), "de");
    EXPECT_FALSE(QVPreferredLocalizationIsEnglish());
    // Computed once: a later change of languages does not change the answer.
    NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("en")});
    textsBundle()->invalidateCaches();
    EXPECT_FALSE(QVPreferredLocalizationIsEnglish());
}

TEST_F(LocalizedStrings, EnglishWhenTheBundleListsNoLocalization)
{
    start();
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(QStringLiteral(FW_TEST_DATA_DIR "/NoLocalizations.bundle")));
    EXPECT_TRUE(QVPreferredLocalizationIsEnglish());
}

TEST_F(LocalizedStrings, NilKeyAnswersNilAndPrintsNothing)
{
    start(QStringLiteral("all"));
    QString answer = QStringLiteral("x");
    EXPECT_EQ(printed([&] { answer = QVLocalizedString(QString()); }), "");
    EXPECT_TRUE(answer.isNull());
}

TEST_F(LocalizedStrings, ModeAllPrintsEachMissingKeyOnce)
{
    start(QStringLiteral("all"));
    const std::string out = printed([] {
        QVLocalizedString(QStringLiteral("Missing one"));
        QVLocalizedString(QStringLiteral("Missing one"), QStringLiteral("Other"));
        QVLocalizedString(QStringLiteral("Pending")); // placeholder: present, never reported
        QVLocalizedString(QStringLiteral("%@"));      // no letter
        QVLocalizedString(QStringLiteral("10"));
        QVLocalizedString(QStringLiteral("back\\slash \"quoted\""));
    });
    EXPECT_EQ(out, "\"Missing one\" = \"<#not-yet-localized#>\";\n"
                   "\"back\\\\slash \"quoted\"\" = \"<#not-yet-localized#>\";\n");
}

TEST_F(LocalizedStrings, ModeNamingATableRecordsOtherMissesWithoutPrinting)
{
    start(QStringLiteral("Other"));
    const std::string out = printed([] {
        QVLocalizedString(QStringLiteral("Shared miss"), QStringLiteral("Third"));  // recorded, not printed
        QVLocalizedString(QStringLiteral("Shared miss"), QStringLiteral("Other"));  // already recorded
        QVLocalizedString(QStringLiteral("Own miss"), QStringLiteral("Other"));
        QVLocalizedString(QStringLiteral("Default miss"));
    });
    EXPECT_EQ(out, "\"Own miss\" = \"<#not-yet-localized#>\";\n");
}

TEST_F(LocalizedStrings, ModeLocalizablePrintsMissesOfTheDefaultTable)
{
    start(QStringLiteral("Localizable"));
    const std::string out = printed([] {
        QVLocalizedString(QStringLiteral("No table"));
        QVLocalizedString(QStringLiteral("Named default"), QStringLiteral("Localizable"));
        QVLocalizedString(QStringLiteral("Elsewhere"), QStringLiteral("Other"));
    });
    EXPECT_EQ(out, "\"No table\" = \"<#not-yet-localized#>\";\n"
                   "\"Named default\" = \"<#not-yet-localized#>\";\n");
}

TEST_F(LocalizedStrings, ModeIsReadOnceAtTheFirstLookUp)
{
    start();
    QVLocalizedString(QStringLiteral("Hello"));
    NS::UserDefaults::standardUserDefaults()->setVolatileDomain(
        {{QStringLiteral("LogMissingLocalizations"), QStringLiteral("all")}}, NS::RegistrationDomain);
    EXPECT_EQ(printed([] { QVLocalizedString(QStringLiteral("Not reported")); }), "");
}

TEST_F(LocalizedStrings, LocalizeDictionaryValue)
{
    start();
    QVariantMap options{{QStringLiteral("title"), QStringLiteral("Hello")},
                        {QStringLiteral("same"), QStringLiteral("Unknown")},
                        {QStringLiteral("null"), NS::null()}};
    EXPECT_TRUE(QVLocalizeDictionaryValue(options, QStringLiteral("title")));
    EXPECT_EQ(options.value("title").toString(), "Hello there");
    EXPECT_TRUE(QVLocalizeDictionaryValue(options, QStringLiteral("same"))); // YES although nothing changed
    EXPECT_EQ(options.value("same").toString(), "Unknown");
    EXPECT_FALSE(QVLocalizeDictionaryValue(options, QStringLiteral("null")));
    EXPECT_TRUE(NS::isNull(options.value("null")));
    EXPECT_FALSE(QVLocalizeDictionaryValue(options, QStringLiteral("absent")));
    EXPECT_FALSE(options.contains("absent"));
}

namespace {
class Panel : public NS::Object {
    NS_OBJECT(Panel, NS::Object)
};
NS_DEFINE_CLASS(Panel, 0)
class SubPanel : public Panel {
    NS_OBJECT(SubPanel, Panel)
};
NS_DEFINE_CLASS(SubPanel, 0)
} // namespace

TEST_F(LocalizedStrings, ClassesLocalizeFromTheirOwnTable)
{
    start();
    EXPECT_TRUE(QVLocalization::localizationTable(NS::Object::classInfo()).isNull());
    QVLocalization::setLocalizationTable(Panel::classInfo(), QStringLiteral("Other"));
    EXPECT_EQ(QVLocalization::localizationTable(SubPanel::classInfo()), "Other"); // inherited
    SubPanel panel;
    EXPECT_EQ(QVLocalization::localizeString(panel, QStringLiteral("Window")), "Window (other table)");
    EXPECT_EQ(QVLocalization::localizeString(NS::Object::classInfo(), QStringLiteral("Hello")), "Hello there");
}
