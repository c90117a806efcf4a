#include "foundation/Bundle.h"
#include "foundation/MissingResources.h"
#include "foundation/Log.h"

#include "testsupport/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

const QString FixturePath = QStringLiteral(FW_TEST_DATA_DIR "/Fixture.app");

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override { useLanguages({"en"}); }
    void TearDown() override { NS::Bundle::setUserLanguagesOverride(std::nullopt); }
    static void useLanguages(const QStringList& languages) { NS::Bundle::setUserLanguagesOverride(languages); }
    static NS::Ref<NS::Bundle> fixture()
    {
        auto bundle = NS::Bundle::bundleWithPath(FixturePath);
        EXPECT_TRUE(bundle);
        return bundle;
    }
    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
};

TEST_F(BundleTest, MainBundleIsTheAssembledProgramBundle)
{
    auto main = NS::Bundle::mainBundle();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->bundlePath(), QDir::cleanPath(FW_BINARY_DIR "/bundles/FoundationTests.app"));
    EXPECT_EQ(main->executablePath(), QFileInfo("/proc/self/exe").symLinkTarget());
    EXPECT_EQ(main->bundleIdentifier(), "com.example.foundation-tests");
    EXPECT_EQ(main->infoDictionary().value("CFBundleName"), QVariant(QStringLiteral("FoundationTests")));
    const QString version = main->infoDictionary().value("CFBundleVersion").toString();
    EXPECT_TRUE(!version.isEmpty() && !version.contains('@')) << version.toStdString(); // filled in by the build
    EXPECT_EQ(main->infoDictionary().value("CFBundleExecutable"), QVariant(QFileInfo(main->executablePath()).fileName()));
    EXPECT_EQ(main->localizations(), (QStringList{"de", "en"}));
    EXPECT_EQ(main->localizedStringForKey("Rules", "x"), "Rules");
    useLanguages({"de-DE"});
    EXPECT_EQ(main->localizedStringForKey("Rules", "x"), "Regeln");
    EXPECT_FALSE(main->pathForResource("Shared", "txt").isEmpty());
    EXPECT_EQ(NS::Bundle::bundleWithPath(main->bundlePath()), main) << "one bundle object per path";
}

TEST_F(BundleTest, MainBundleCanBeReplaced)
{
    NS::Bundle::setMainBundle(fixture());
    EXPECT_EQ(NS::Bundle::mainBundle()->bundleIdentifier(), "com.example.fixture");
    NS::Bundle::setMainBundle(nullptr);
    EXPECT_EQ(NS::Bundle::mainBundle()->bundleIdentifier(), "com.example.foundation-tests");
}

TEST_F(BundleTest, InfoDictionaryAndLayout)
{
    auto bundle = fixture();
    EXPECT_EQ(NS::Bundle::bundleWithPath(FixturePath + "/Contents/../"), bundle);
    EXPECT_FALSE(NS::Bundle::bundleWithPath(FixturePath + "/Contents/Info.plist"));
    EXPECT_FALSE(NS::Bundle::bundleWithPath(FW_TEST_DATA_DIR "/NoSuchBundle.app"));
    EXPECT_FALSE(NS::Bundle::bundleWithPath(QString()));

    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.fixture");
    EXPECT_EQ(bundle->developmentLocalization(), "en");
    EXPECT_EQ(bundle->resourcePath(), FixturePath + "/Contents/Resources");
    EXPECT_EQ(bundle->executablePath(), FixturePath + "/Contents/MacOS/Fixture");
    const QVariantMap info = bundle->infoDictionary();
    EXPECT_EQ(info.value("CFBundleVersion"), QVariant(QStringLiteral("4722")));
    EXPECT_EQ(info.value("CFBundleInfoPlistURL").toUrl().toLocalFile(), FixturePath + "/Contents/Info.plist");
    EXPECT_EQ(bundle->localizations(), (QStringList{"Base", "de", "en"}));
    EXPECT_TRUE(bundle->executableArchitectures().isEmpty());
    EXPECT_EQ(bundle->description(), "NSBundle <" + FixturePath + ">");
    EXPECT_EQ(bundle->className(), "NSBundle");
}

// A flat bundle whose executable starts with an ELF header of the given class, byte order and machine.
QByteArray elfHeader(char elfClass, char byteOrder, unsigned machine)
{
    QByteArray header("\x7f" "ELF", 4);
    header += elfClass;
    header += byteOrder;
    header += '\x01'; // version
    header.append(9, '\0');
    header.append(byteOrder == 2 ? QByteArray("\0\x02", 2) : QByteArray("\x02\0", 2)); // e_type: executable
    const char lo = char(machine & 0xff), hi = char(machine >> 8);
    header += byteOrder == 2 ? hi : lo;
    header += byteOrder == 2 ? lo : hi;
    header.append(44, '\0'); // the rest of a 64-bit header
    return header;
}

TEST_F(BundleTest, ExecutableArchitecturesComeFromTheELFHeader)
{
    struct Case {
        const char* name;
        QByteArray executable;
        QList<int> expected;
    } cases[] = {
        {"x86_64", elfHeader(2, 1, 62), {NS::BundleExecutableArchitectureX86_64}},
        {"i386", elfHeader(1, 1, 3), {NS::BundleExecutableArchitectureI386}},
        {"arm64", elfHeader(2, 1, 183), {NS::BundleExecutableArchitectureARM64}},
        {"arm", elfHeader(1, 1, 40), {NS::BundleExecutableArchitectureARM}},
        {"ppc (big-endian)", elfHeader(1, 2, 20), {NS::BundleExecutableArchitecturePPC}},
        {"ppc64 (big-endian)", elfHeader(2, 2, 21), {NS::BundleExecutableArchitecturePPC64}},
        {"x86_64 machine, 32-bit class", elfHeader(1, 1, 62), {}},
        {"i386 machine, 64-bit class", elfHeader(2, 1, 3), {}},
        {"unknown machine (RISC-V)", elfHeader(2, 1, 243), {}},
        {"machine read in the wrong byte order", elfHeader(2, 2, 62).replace(18, 2, QByteArray("\x3e\0", 2)), {}},
        {"unknown class", elfHeader(3, 1, 62), {}},
        {"unknown byte order", elfHeader(2, 3, 62), {}},
        {"truncated header", elfHeader(2, 1, 62).left(19), {}},
        {"not ELF", QByteArray("#!/bin/sh\necho hello\n"), {}},
        {"empty file", QByteArray(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(writeFile(dir.path() + "/Info.plist",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>CFBundleExecutable</key><string>Program</string></dict></plist>\n"));
        ASSERT_TRUE(writeFile(dir.path() + "/Program", c.executable));
        auto bundle = NS::Bundle::bundleWithPath(dir.path());
        ASSERT_TRUE(bundle);
        ASSERT_EQ(bundle->executablePath(), dir.path() + "/Program");
        EXPECT_EQ(bundle->executableArchitectures(), c.expected);
    }

    QTemporaryDir noExecutable;
    EXPECT_TRUE(NS::Bundle::bundleWithPath(noExecutable.path())->executableArchitectures().isEmpty());
}

TEST_F(BundleTest, TheRunningProgramReportsItsOwnArchitecture)
{
#if defined(__x86_64__) && defined(__LP64__)
    const QList<int> expected{NS::BundleExecutableArchitectureX86_64};
#elif defined(__i386__)
    const QList<int> expected{NS::BundleExecutableArchitectureI386};
#elif defined(__aarch64__)
    const QList<int> expected{NS::BundleExecutableArchitectureARM64};
#else
    GTEST_SKIP() << "no architecture number for this machine";
    const QList<int> expected;
#endif
    EXPECT_EQ(NS::Bundle::mainBundle()->executableArchitectures(), expected);
}

TEST_F(BundleTest, PreferredLocalizationsFollowTheUsersLanguages)
{
    struct Case {
        QStringList available, preferences;
        QString fallback;
        QStringList expected;
    } cases[] = {
        {{"Base", "de", "en"}, {"de"}, "en", {"de"}},
        {{"Base", "de", "en"}, {"de-CH", "en"}, "en", {"de"}},       // region falls back to its language
        {{"Base", "de", "en"}, {"fr", "de"}, "en", {"de"}},          // first preference that matches
        {{"Base", "de", "en"}, {"fr"}, "en", {"en"}},                // none: development localization
        {{"de", "fr"}, {"ja"}, "", {"de"}},                          // none and no development one: the first
        {{"English", "German"}, {"de"}, "English", {"German"}},      // old folder names
        {{"en", "de"}, {"English"}, "", {"en"}},
        {{"de", "de-AT", "en"}, {"de-AT"}, "en", {"de-AT", "de"}},
        {{"de-AT", "en"}, {"de"}, "en", {"de-AT"}},
        {{"pt_BR", "pt"}, {"pt-BR"}, "", {"pt_BR", "pt"}},
        {{"Base"}, {"en"}, "en", {}},                                // Base is never a language
        {{}, {"en"}, "en", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NS::Bundle::preferredLocalizationsFromArray(c.available, c.preferences, c.fallback), c.expected)
            << c.available.join(",").toStdString() << " / " << c.preferences.join(",").toStdString();

    useLanguages({"de"});
    EXPECT_EQ(fixture()->preferredLocalizations(), QStringList{"de"});
    useLanguages({"ja"});
    EXPECT_EQ(fixture()->preferredLocalizations(), QStringList{"en"});
}

TEST_F(BundleTest, UserLanguagesComeFromTheEnvironment)
{
    NS::Bundle::setUserLanguagesOverride(std::nullopt);
    struct Case {
        const char *language, *lcAll, *lang;
        QStringList expected;
    } cases[] = {
        {"de_CH:fr:de_CH", "", "en_US.UTF-8", {"de-CH", "fr"}},
        {"", "", "de_DE.UTF-8@euro", {"de-DE"}},
        {"", "fr_FR.UTF-8", "de_DE.UTF-8", {"fr-FR"}},
        {"", "", "C", {"en"}},
        {"", "", "", {"en"}},
    };
    const QByteArray saved[] = {qgetenv("LANGUAGE"), qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
    qunsetenv("LC_MESSAGES");
    for (const Case& c : cases) {
        qputenv("LANGUAGE", c.language);
        qputenv("LC_ALL", c.lcAll);
        qputenv("LANG", c.lang);
        EXPECT_EQ(NS::Bundle::userLanguages(), c.expected) << c.language << "|" << c.lcAll << "|" << c.lang;
    }
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (int i = 0; i < 4; ++i)
        qputenv(names[i], saved[i]);
}

TEST_F(BundleTest, ResourcesAreFoundUnlocalizedFirstThenByLanguage)
{
    auto bundle = fixture();
    const QString res = bundle->resourcePath();
    struct Case {
        QStringList languages;
        QString name, type, subdirectory, localization, expected; // expected relative to Resources; "" = none
    } cases[] = {
        {{"en"}, "Welcome", "txt", "", "", "en.lproj/Welcome.txt"},
        {{"de"}, "Welcome", "txt", "", "", "de.lproj/Welcome.txt"},
        {{"ja"}, "Welcome", "txt", "", "", "en.lproj/Welcome.txt"}, // the development localization
        {{"de"}, "Welcome", "txt", "", "en", "en.lproj/Welcome.txt"},
        {{"de"}, "Welcome", "txt", "", "fr", ""},
        {{"en"}, "Shared", "txt", "", "", "Shared.txt"},            // unlocalized wins over en.lproj
        {{"de"}, "MainMenu", "nib", "", "", "Base.lproj/MainMenu.nib"},
        {{"en"}, "Welcome.txt", "", "", "", "en.lproj/Welcome.txt"},
        {{"en"}, "Rules", "toolbar", "Toolbars", "", "Toolbars/Rules.toolbar"},
        {{"en"}, "", "toolbar", "Toolbars", "", "Toolbars/Monitor.toolbar"}, // no name: the first of the type
        {{"en"}, "Icon", "png", "", "", "Icon.png"},
        {{"en"}, "Missing", "png", "", "", ""},
        {{"en"}, "../Info", "plist", "", "", ""},                   // nothing outside the resources
        {{"en"}, "Info", "plist", "..", "", ""},
        {{"en"}, "Welcome", "txt", "", "../en", ""},
        {{"en"}, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        useLanguages(c.languages);
        QString got = bundle->pathForResource(c.name, c.type, c.subdirectory, c.localization);
        EXPECT_EQ(got, c.expected.isEmpty() ? QString() : res + "/" + c.expected)
            << c.name.toStdString() << "." << c.type.toStdString() << " in " << c.languages.join(",").toStdString();
    }
    useLanguages({"de"});
    EXPECT_EQ(bundle->pathsForResourcesOfType("txt"), (QStringList{res + "/Shared.txt", res + "/de.lproj/Welcome.txt"}));
    EXPECT_EQ(bundle->pathsForResourcesOfType("toolbar", "Toolbars"),
              (QStringList{res + "/Toolbars/Monitor.toolbar", res + "/Toolbars/Rules.toolbar"}));
    EXPECT_EQ(bundle->pathsForResourcesOfType("strings", "", "en"),
              (QStringList{res + "/en.lproj/Broken.strings", res + "/en.lproj/InfoPlist.strings",
                           res + "/en.lproj/Localizable.strings"}));
}

TEST_F(BundleTest, LocalizedStringsOfTwoLanguages)
{
    auto bundle = fixture();
    struct Case {
        QString language, key, value, table, expected;
        bool found;
    } cases[] = {
        {"en", "Rules", "", "", "Rules", true},
        {"de", "Rules", "", "", "Regeln", true},                   // UTF-16 little-endian file
        {"de", "Rules", "", "Localizable", "Regeln", true},
        {"de", "profileExists %@", "", "", "Ein Profil namens „%@“ gibt es schon.", true},
        {"en", "profileExists %@", "", "", "A profile named “%@” exists already.", true},
        {"en", "Only German", "", "", "Only German", false},       // missing: the key
        {"en", "Only German", "Fallback", "", "Fallback", false},  // missing: the value
        {"de", "Only German", "", "", "Nur Deutsch", true},
        {"en", "pending", "v", "", "<#not-yet-localized#>", true}, // the text as stored
        {"en", "marker", "v", "", "<@missing-key-marker@>", true},
        {"en", "Empty", "v", "", "", true},                        // an empty translation is a translation
        {"de", "E1", "", "Errors", "Fehler eins", true},
        {"en", "E1", "", "Errors", "E1", false},                   // table only in another language
        {"en", "Rules", "", "NoSuchTable", "Rules", false},
        {"en", "", "value", "", "value", false},
        {"en", "", "", "", "", false},
    };
    for (const Case& c : cases) {
        useLanguages({c.language});
        bool found = !c.found;
        EXPECT_EQ(bundle->localizedStringForKey(c.key, c.value, c.table, &found), c.expected)
            << c.language.toStdString() << ": " << c.key.toStdString();
        EXPECT_EQ(found, c.found) << c.key.toStdString();
        EXPECT_EQ(bundle->localizedStringIfPresent(c.key, c.table).has_value(), c.found);
    }

    // A missing key answers the caller's own string object.
    useLanguages({"en"});
    const QString marker = QStringLiteral("<@missing-key-marker@>");
    EXPECT_EQ(bundle->localizedStringForKey("not there", marker).constData(), marker.constData());
    EXPECT_NE(bundle->localizedStringForKey("marker", marker).constData(), marker.constData());
    const QString heapMarker = QString::fromUtf8("<@missing-key-marker@>");
    EXPECT_TRUE(bundle->localizedStringForKey("not there", heapMarker).isSharedWith(heapMarker));
}

TEST_F(BundleTest, AKeyWithoutATextIsRecordedOnceUnlessTheCallerOnlyProbes)
{
    auto bundle = fixture();
    useLanguages({"en"});
    NS::clearMissingResources();
    bundle->localizedStringForKey("Rules", "", "");                 // there
    bundle->localizedStringForKey("Only German", "Fallback", "");   // missing in English
    bundle->localizedStringForKey("Only German", "", "");           // once only
    bundle->localizedStringForKey("E1", "", "Errors");              // missing in this table
    bool found = true;
    bundle->localizedStringForKey("probe", "", "", &found);         // asked whether it is there
    EXPECT_EQ(NS::missingResourceDescriptions(),
              QStringList({"string Localizable: Only German", "string Errors: E1"}));
    NS::clearMissingResources();
}

TEST_F(BundleTest, LocalizedInfoDictionary)
{
    auto bundle = fixture();
    EXPECT_EQ(bundle->localizedInfoDictionary().value("CFBundleName"), QVariant(QStringLiteral("Fixture App")));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleName"), QVariant(QStringLiteral("Fixture App")));
    useLanguages({"de"});
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleName"), QVariant(QStringLiteral("Fixture-Anwendung"))); // UTF-16 BE
    EXPECT_EQ(bundle->localizedInfoDictionary().value("CFBundleGetInfoString"), QVariant(QString::fromUtf8("Grüße")));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleIdentifier"), QVariant(QStringLiteral("com.example.fixture")));
    EXPECT_FALSE(bundle->objectForInfoDictionaryKey("NoSuchKey").isValid());
}

TEST_F(BundleTest, ABrokenTableIsLoggedOnceAndReadsAsEmpty)
{
    auto bundle = fixture();
    bundle->invalidateCaches(); // the fixture bundle is shared: an earlier run may have read the table already
    NS::LogCapture log;
    bool found = true;
    EXPECT_EQ(bundle->localizedStringForKey("ok", "default", "Broken", &found), "default");
    EXPECT_FALSE(found);
    EXPECT_EQ(bundle->localizedStringForKey("next", "", "Broken"), "next");
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().first().contains("Broken.strings: line 3")) << log.messages().first().toStdString();
}

TEST_F(BundleTest, FlatBundlesAndCacheInvalidation)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Tool";
    ASSERT_TRUE(writeFile(path + "/Info.plist",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>com.example.tool</string>"
                          "<key>CFBundleExecutable</key><string>tool</string></dict></plist>"));
    ASSERT_TRUE(writeFile(path + "/tool", "#!/bin/sh\n"));
    ASSERT_TRUE(writeFile(path + "/Localizable.strings", "\"k\" = \"unlocalized\";"));
    ASSERT_TRUE(writeFile(path + "/Other.strings", "\"k\" = \"first\";"));
    auto bundle = NS::Bundle::bundleWithPath(path);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->resourcePath(), path);
    EXPECT_EQ(bundle->executablePath(), path + "/tool");
    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.tool");
    EXPECT_EQ(bundle->localizedStringForKey("k", ""), "unlocalized");
    EXPECT_EQ(bundle->localizedStringForKey("k", "", "Other"), "first");

    // Tables and the Info dictionary are read once, until the caches are dropped.
    ASSERT_TRUE(writeFile(path + "/Other.strings", "\"k\" = \"second\";"));
    ASSERT_TRUE(writeFile(path + "/en.lproj/Localizable.strings", "\"k\" = \"english\";"));
    EXPECT_EQ(bundle->localizedStringForKey("k", "", "Other"), "first");
    const QVariantMap before = bundle->infoDictionary();
    bundle->invalidateCaches();
    EXPECT_EQ(bundle->localizedStringForKey("k", "", "Other"), "second");
    EXPECT_EQ(bundle->localizedStringForKey("k", ""), "english");
    EXPECT_EQ(bundle->localizations(), QStringList{"en"});
    EXPECT_EQ(before.value("CFBundleIdentifier"), QVariant(QStringLiteral("com.example.tool")));
}

TEST_F(BundleTest, AnUnreadableInfoDictionaryIsEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/Bad.app";
    ASSERT_TRUE(writeFile(path + "/Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>x</key>"));
    auto bundle = NS::Bundle::bundleWithPath(path);
    NS::LogCapture log;
    EXPECT_TRUE(bundle->infoDictionary().isEmpty());
    EXPECT_TRUE(bundle->bundleIdentifier().isEmpty());
    EXPECT_TRUE(bundle->executablePath().isEmpty());
    EXPECT_EQ(log.messages().size(), 1);
}

} // namespace
