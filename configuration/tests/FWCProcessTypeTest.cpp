#include "FWCFileIconTransformer.h"
#include "FWCSecondsToStringTransformer.h"
#include "FWCStringToAttributedStringTransformer.h"

#include "FWSimulatorAppNames.h"
#include "SystemFilesFixture.h"

#include "QVLocalizationPrivate.h"

#include "appkit/Image.h"
#include "foundation/AttributedString.h"
#include "foundation/Bundle.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A tree of the kinds of things rules name: tools, plain files, folders, application and service bundles,
// a widget, desktop entries, links; and a simulator application in the home folder of the private root.
class ProcessTypes : public ::testing::Test {
protected:
    void SetUp() override
    {
        QVLocalizationResetForTesting();
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(m_bundle.path()));
        FWResetSimulatorAppNameCachesForTesting();
        FWCFileIconTransformer::resetIconCachesForTesting();
        file("bin/tool", "#!/bin/sh\n", true);
        file("notes.txt", "text", false);
        QDir().mkpath(path("folder"));
        bundle("App.app", "APPL", "App");
        bundle("Finder.app", "FNDR", "Finder");
        bundle("Service.xpc", "XPC!", "Service");
        bundle("Plain.app", nullptr, "Plain"); // no package type: the extension tells
        QDir().mkpath(path("Clock.wdgt"));
        file("viewer.desktop", "[Desktop Entry]\nName=Viewer\nExec=viewer\nType=Application\n", false);
        file("link.desktop", "[Desktop Entry]\nName=Site\nType=Link\nURL=https://example.org\n", false);
        QFile::link(path("bin/tool"), path("tool-link"));
        QFile::link(path("gone"), path("dangling"));
        const QString simulator = NS::Paths::homeDirectory()
                                  + "/Library/Developer/CoreSimulator/Devices/D1/data/Containers/Bundle/Application/A1";
        QDir().mkpath(simulator + "/Maps.app");
        writeFile(simulator + "/Maps.app/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleExecutable</key><string>Maps</string></dict></plist>",
                  false);
        writeFile(simulator + "/Maps.app/Maps", "", true);
    }
    void TearDown() override
    {
        FWCFileIconTransformer::resetIconCachesForTesting();
        FWResetSimulatorAppNameCachesForTesting();
        NS::Bundle::setMainBundle(nullptr);
        QVLocalizationResetForTesting();
    }

    QString path(const QString& relative) const { return m_tree.path() + u'/' + relative; }
    static void writeFile(const QString& at, const QByteArray& contents, bool executable)
    {
        QFile f(at);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        f.close();
        f.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                    : QFile::ReadOwner | QFile::WriteOwner);
    }
    void file(const QString& relative, const QByteArray& contents, bool executable)
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        writeFile(path(relative), contents, executable);
    }
    void bundle(const QString& name, const char* packageType, const QString& executable)
    {
        QDir().mkpath(path(name + "/Contents/MacOS"));
        QString info = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>CFBundleExecutable</key><string>" + executable + "</string>";
        if (packageType)
            info += "<key>CFBundlePackageType</key><string>" + QString::fromLatin1(packageType) + "</string>";
        info += "</dict></plist>";
        file(name + "/Contents/Info.plist", info.toUtf8(), false);
        file(name + "/Contents/MacOS/" + executable, "\x7f" "ELF", true);
    }

    fwtest::PrivateRoot m_root;
    QTemporaryDir m_tree;
    QTemporaryDir m_bundle;
};

} // namespace

TEST_F(ProcessTypes, PathsAreClassifiedByWhatTheyName)
{
    const struct {
        QString path;
        FWCProcessType type;
    } cases[] = {
        {QString(), FWCProcessTypeAnyProcess},
        {QStringLiteral(""), FWCProcessTypeUnexaminable},
        {QStringLiteral("ls"), FWCProcessTypeCommandName},
        {QStringLiteral("/mach_kernel"), FWCProcessTypeExecutable},
        {path("bin/tool"), FWCProcessTypeExecutable},
        {path("tool-link"), FWCProcessTypeExecutable},
        {path("dangling"), FWCProcessTypeUnexaminable},
        {path("missing"), FWCProcessTypeUnexaminable},
        {path("notes.txt"), FWCProcessTypeUnsupported},
        {path("folder"), FWCProcessTypeUnsupported},
        {path("App.app"), FWCProcessTypeApplication},
        {path("App.app/Contents/MacOS/App"), FWCProcessTypeApplication},
        {path("Finder.app/Contents/MacOS/Finder"), FWCProcessTypeApplication},
        {path("Plain.app/Contents/MacOS/Plain"), FWCProcessTypeApplication},
        {path("Service.xpc"), FWCProcessTypeXPCService},
        {path("Service.xpc/Contents/MacOS/Service"), FWCProcessTypeXPCService},
        {path("Clock.wdgt"), FWCProcessTypeWidget},
        {path("viewer.desktop"), FWCProcessTypeApplication},
        {path("link.desktop"), FWCProcessTypeUnsupported},
        {QStringLiteral("iOSSimulator.Maps.app/Maps"), FWCProcessTypeSimulatorApplication},
        {QStringLiteral("iOSSimulator.Gone.app/Gone"), FWCProcessTypeMissingSimulatorApplication},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWCFileIconTransformer::typeOfProcessAtPath(c.path), c.type) << c.path.toStdString();
    const struct {
        QString path;
        bool valid;
    } validity[] = {
        {QString(), true},          {QStringLiteral(""), false},        {QStringLiteral("ls"), true},
        {path("notes.txt"), false}, {path("missing"), false},           {path("App.app"), true},
        {path("Clock.wdgt"), true}, {QStringLiteral("iOSSimulator.Gone.app/Gone"), false},
    };
    for (const auto& v : validity)
        EXPECT_EQ(FWCFileIconTransformer::isValidProcessPath(v.path), v.valid) << v.path.toStdString();
}

TEST_F(ProcessTypes, StatusImagesStandForTypesWithoutAnIconOfTheirOwn)
{
    const struct {
        QString path;
        const char* image; // null: a file or folder icon
    } cases[] = {
        {path("missing"), "NotFound"},   {QStringLiteral("iOSSimulator.Gone.app/Gone"), "NotFound"},
        {path("notes.txt"), "Unsupported"}, {QStringLiteral("curl"), "LinkArrow"},
        {path("bin/tool"), "UnixCommand"}, {path("App.app"), nullptr}, {QString(), nullptr},
    };
    for (const auto& c : cases) {
        const QString name =
            FWCFileIconTransformer::statusImageNameForProcessType(FWCFileIconTransformer::typeOfProcessAtPath(c.path));
        EXPECT_EQ(name, c.image ? QString::fromLatin1(c.image) : QString()) << c.path.toStdString();
        auto icon = FWCFileIconTransformer::iconForFile(c.path, NS::Size{16, 16});
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->size(), (NS::Size{16, 16}));
    }
    EXPECT_EQ(FWCStatusImageNamed(QStringLiteral("UnixCommand"))->name(), "UnixCommand");
    EXPECT_EQ(NS::Image::imageNamed(QStringLiteral("UnixCommand")), FWCStatusImageNamed(QStringLiteral("UnixCommand")));
}

TEST_F(ProcessTypes, IconsAreCachedPerPathForTheTwoTableSizes)
{
    for (const NS::Size size : {NS::Size{16, 16}, NS::Size{32, 32}}) {
        auto first = FWCFileIconTransformer::iconForFile(path("bin/tool"), size);
        EXPECT_EQ(FWCFileIconTransformer::iconForFile(path("bin/tool"), size), first);
        // The cache is kept by path: the file turning into something else does not change the icon.
        QFile::remove(path("bin/tool"));
        EXPECT_EQ(FWCFileIconTransformer::iconForFile(path("bin/tool"), size), first);
        file("bin/tool", "#!/bin/sh\n", true);
    }
    EXPECT_NE(FWCFileIconTransformer::iconForFile(path("bin/tool"), NS::Size{16, 16}),
              FWCFileIconTransformer::iconForFile(path("bin/tool"), NS::Size{32, 32}));
    const NS::Size other{64, 64};
    auto big = FWCFileIconTransformer::iconForFile(path("bin/tool"), other);
    EXPECT_EQ(big->size(), other);
    EXPECT_NE(FWCFileIconTransformer::iconForFile(path("bin/tool"), other), big);

    FWCFileIconTransformer transformer;
    auto bound = NS::unwrap<NS::Image>(transformer.transformedValue(path("App.app")));
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->size(), (NS::Size{32, 32}));
    EXPECT_EQ(bound, FWCFileIconTransformer::iconForFile(path("App.app"), NS::Size{32, 32}));
    EXPECT_FALSE(transformer.allowsReverseTransformation());
}

TEST(ValueTransformers, SecondsReadAsText)
{
    FWCSecondsToStringTransformer seconds;
    EXPECT_EQ(seconds.transformedValue(1), "1 second");
    EXPECT_EQ(seconds.transformedValue(0), "0 seconds");
    EXPECT_EQ(seconds.transformedValue(2), "2 seconds");
    EXPECT_FALSE(seconds.transformedValue(QStringLiteral("2")).isValid());
    EXPECT_FALSE(seconds.allowsReverseTransformation());
}

TEST(ValueTransformers, TextBecomesAttributedTextWithAPrefix)
{
    FWCStringToAttributedStringTransformer transformer;
    const QVariantMap attributes{{QStringLiteral("NSColor"), QStringLiteral("red")}};
    transformer.setAttributes(attributes);
    auto prefix = NS::make<NS::MutableAttributedString>(QStringLiteral("\n"));
    transformer.setPrefix(prefix);
    prefix->appendAttributedString(NS::AttributedString(QStringLiteral("changed later")));

    auto result = NS::unwrap<NS::AttributedString>(transformer.transformedValue(QStringLiteral("Allow")));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->string(), "\nAllow");
    EXPECT_EQ(result->attributesAtIndex(1).value(QStringLiteral("NSColor")), QStringLiteral("red"));
    EXPECT_FALSE(result->attributesAtIndex(0).contains(QStringLiteral("NSColor")));
    EXPECT_EQ(transformer.reverseTransformedValue(NS::wrap(result)), "\nAllow");
    EXPECT_FALSE(transformer.reverseTransformedValue(QStringLiteral("plain")).isValid());

    auto fromNumber = NS::unwrap<NS::AttributedString>(transformer.transformedValue(42));
    EXPECT_EQ(fromNumber->string(), "\n42");
    auto fromAttributed = NS::unwrap<NS::AttributedString>(
        transformer.transformedValue(NS::wrap(NS::make<NS::AttributedString>(QStringLiteral("x")))));
    EXPECT_EQ(fromAttributed->string(), "\nx");
    EXPECT_EQ(NS::unwrap<NS::AttributedString>(transformer.transformedValue(QVariant()))->string(), "");
    transformer.setPrefix(nullptr);
    EXPECT_EQ(NS::unwrap<NS::AttributedString>(transformer.transformedValue(QStringLiteral("a")))->string(), "a");
}
