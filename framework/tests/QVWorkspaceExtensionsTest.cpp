// Workspace additions: file operations grouped by folder, the package test through parent folders, and the
// icons of iOS apps and extensions (largest icon file, malformed icon lists, extensions, the generic grid).

#include "QVWorkspaceExtensions.h"

#include "appkit/Image.h"
#include "appkit/Workspace.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Bundle.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

using NS::Ref;

namespace {

class WorkspaceExtensions : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        ASSERT_TRUE(tmp.isValid());
        workspace = NS::Workspace::sharedWorkspace();
        workspace->clearPerformedFileOperations();
    }
    QString path(const QString& relative) const { return tmp.path() + u'/' + relative; }
    void writeFile(const QString& relative, const QByteArray& data = "x")
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    void writePNG(const QString& relative, int side)
    {
        QImage image(side, side, QImage::Format_ARGB32);
        // Noise, so that a larger picture is also a larger file.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixel(x, y, qRgba((x * 37 + y * 11) % 256, (x * 7) % 256, (y * 13) % 256, 255));
        QDir().mkpath(QFileInfo(path(relative)).path());
        ASSERT_TRUE(image.save(path(relative), "PNG"));
    }
    void writeInfo(const QString& bundle, const QString& body)
    {
        writeFile(bundle + QStringLiteral("/Info.plist"),
                  (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>") + body +
                   QStringLiteral("</dict></plist>\n"))
                      .toUtf8());
    }
    static QString primaryIcon(const QString& arrayBody)
    {
        return QStringLiteral("<key>CFBundleIcons</key><dict><key>CFBundlePrimaryIcon</key><dict>"
                              "<key>CFBundleIconFiles</key><array>%1</array></dict></dict>")
            .arg(arrayBody);
    }
    static QString extension(const QString& point)
    {
        return QStringLiteral("<key>NSExtension</key><dict><key>NSExtensionPointIdentifier</key><string>%1</string></dict>")
            .arg(point);
    }
    static QImage pixels(const Ref<NS::Image>& image)
    {
        return image ? image->renderedImage(1.0).convertToFormat(QImage::Format_ARGB32) : QImage();
    }

    QTemporaryDir tmp;
    Ref<NS::Workspace> workspace;
};

TEST_F(WorkspaceExtensions, FileOperationIsPerformedOncePerSourceFolder)
{
    writeFile(QStringLiteral("a/x"));
    writeFile(QStringLiteral("a/y"));
    writeFile(QStringLiteral("b/z"));
    QDir().mkpath(path(QStringLiteral("dest")));
    EXPECT_TRUE(QVWorkspaceExtensions::performFileOperation(
        *workspace, QStringLiteral("copy"), {path("a/x"), path("a/y"), path("b/z")}, path("dest")));
    const auto& ops = workspace->performedFileOperations();
    ASSERT_EQ(ops.size(), 2);
    QMap<QString, QStringList> byFolder;
    for (const auto& op : ops) {
        EXPECT_EQ(op.operation, u"copy");
        EXPECT_EQ(op.destination, path("dest"));
        byFolder[op.source] = op.files;
    }
    EXPECT_EQ(byFolder.value(path("a")), (QStringList{"x", "y"}));
    EXPECT_EQ(byFolder.value(path("b")), (QStringList{"z"}));
    for (const char* name : {"x", "y", "z"})
        EXPECT_TRUE(QFileInfo::exists(path("dest/") + QString::fromLatin1(name))) << name;
}

TEST_F(WorkspaceExtensions, OneFailedFolderMakesTheAnswerNo)
{
    writeFile(QStringLiteral("a/x"));
    writeFile(QStringLiteral("b/z"));
    QDir().mkpath(path(QStringLiteral("dest")));
    EXPECT_FALSE(QVWorkspaceExtensions::performFileOperation(*workspace, QStringLiteral("copy"),
                                                             {path("a/x"), path("b/missing"), path("b/z")}, path("dest")));
    EXPECT_TRUE(QFileInfo::exists(path("dest/x"))) << "the other folder's operation still ran";
    EXPECT_TRUE(QVWorkspaceExtensions::performFileOperation(*workspace, QStringLiteral("copy"), {}, path("dest")));
}

TEST_F(WorkspaceExtensions, PackageTestThroughParentFolders)
{
    writeInfo(QStringLiteral("Tool.app"), {});
    writeFile(QStringLiteral("Tool.app/Resources/readme.txt"));
    const QString inside = path("Tool.app/Resources/readme.txt");
    EXPECT_TRUE(QVWorkspaceExtensions::isFilePackageAtPath(*workspace, inside, true));
    EXPECT_FALSE(QVWorkspaceExtensions::isFilePackageAtPath(*workspace, inside, false));
    EXPECT_TRUE(QVWorkspaceExtensions::isFilePackageAtPath(*workspace, path("Tool.app"), false));
    EXPECT_FALSE(QVWorkspaceExtensions::isFilePackageAtPath(*workspace, path("Tool.app/Resources"), false));
    writeFile(QStringLiteral("plain/file"));
    EXPECT_FALSE(QVWorkspaceExtensions::isFilePackageAtPath(*workspace, path("plain/file"), true));
}

TEST_F(WorkspaceExtensions, LargestIconFileAmongPlainAnd2xAnd3x)
{
    struct Case {
        const char* name;
        QString info;
        int plain, x2, x3; // sides of the files written (0: none)
        int expected;      // side of the chosen picture (0: none)
    };
    const Case cases[] = {
        {"@3x is the largest", primaryIcon("<string>Icon-60</string>"), 10, 20, 40, 40},
        {"@2x is the largest", primaryIcon("<string>Icon-60.png</string>"), 10, 40, 20, 40},
        {"only the plain file", primaryIcon("<string>Icon-60</string>"), 12, 0, 0, 12},
        {"primary icon as a string", "<key>CFBundleIcons</key><dict><key>CFBundlePrimaryIcon</key><string>Icon-60</string></dict>",
         10, 30, 0, 30},
        {"a name already @2x gets no further candidates",
         primaryIcon("<string>Icon-60@2x</string>"), 0, 16, 40, 16},
        {"top-level CFBundleIconFiles when CFBundleIcons has no list",
         "<key>CFBundleIcons</key><dict/><key>CFBundleIconFiles</key><array><string>Icon-60</string></array>", 10, 0, 24, 24},
        {"no CFBundleIcons at all", "<key>CFBundleIconFiles</key><array><string>Icon-60</string></array>", 10, 0, 0, 0},
        {"a number among the names", primaryIcon("<string>Icon-60</string><integer>5</integer>"), 10, 20, 40, 0},
        {"an empty list", primaryIcon(""), 10, 0, 0, 0},
        {"no files", primaryIcon("<string>Icon-60</string>"), 0, 0, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString bundle = QStringLiteral("Case%1.app").arg(n++);
        writeInfo(bundle, c.info);
        if (c.plain)
            writePNG(bundle + QStringLiteral("/Icon-60.png"), c.plain);
        if (c.x2)
            writePNG(bundle + QStringLiteral("/Icon-60@2x.png"), c.x2);
        if (c.x3)
            writePNG(bundle + QStringLiteral("/Icon-60@3x.png"), c.x3);
        auto b = NS::Bundle::bundleWithPath(path(bundle));
        ASSERT_TRUE(b) << c.name;
        auto icon = QVWorkspaceExtensions::detail::iOSIconForBundle(*workspace, *b);
        if (c.expected == 0) {
            EXPECT_FALSE(icon) << c.name;
            continue;
        }
        ASSERT_TRUE(icon) << c.name;
        ASSERT_EQ(icon->representations().size(), 1) << c.name;
        EXPECT_EQ(icon->representations().first()->pixelsWide(), c.expected) << c.name;
    }
}

TEST_F(WorkspaceExtensions, IconsOfAppsExtensionsAndTheGenericGrid)
{
    writeInfo(QStringLiteral("Game.app"), primaryIcon("<string>Icon-60</string>"));
    writePNG(QStringLiteral("Game.app/Icon-60.png"), 60);
    writeInfo(QStringLiteral("Game.app/PlugIns/Share.appex"), extension("com.apple.share-services"));
    writeInfo(QStringLiteral("Lonely.appex"), extension("com.apple.share-services"));
    writeInfo(QStringLiteral("NoIcon.app"), primaryIcon("<string>Icon-60</string><integer>1</integer>"));
    writeInfo(QStringLiteral("Game.app/PlugIns/Action.appex"), extension("com.apple.ui-services"));

    const auto generic = QVWorkspaceExtensions::genericIOSAppIcon(*workspace);
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->size(), (NS::Size{256, 256}));
    const QImage genericPixels = pixels(generic);

    const auto game = QVWorkspaceExtensions::iOSAppIconAtPath(*workspace, path("Game.app"));
    ASSERT_TRUE(game);
    EXPECT_EQ(game->size(), (NS::Size{256, 256}));
    EXPECT_NE(pixels(game), genericPixels);

    EXPECT_EQ(pixels(QVWorkspaceExtensions::iOSAppIconAtPath(*workspace, path("Game.app/PlugIns/Share.appex"))), pixels(game))
        << "an extension shows the icon of the app that contains it";
    EXPECT_EQ(pixels(QVWorkspaceExtensions::iOSAppIconAtPath(*workspace, path("Lonely.appex"))), genericPixels);
    EXPECT_EQ(pixels(QVWorkspaceExtensions::iOSAppIconAtPath(*workspace, path("NoIcon.app"))), genericPixels)
        << "a malformed icon list gives the grid, not an error";

    const auto action = QVWorkspaceExtensions::iOSAppIconAtPath(*workspace, path("Game.app/PlugIns/Action.appex"));
    ASSERT_TRUE(action);
    EXPECT_NE(pixels(action), genericPixels);
    EXPECT_NE(pixels(action), pixels(game));

    EXPECT_FALSE(QVWorkspaceExtensions::iOSAppIconAtPath(*workspace, path("Missing.app")));

    // A ui-services extension with an icon of its own shows it as a glyph on the white square.
    writeInfo(QStringLiteral("Game.app/PlugIns/Glyph.appex"),
              extension("com.apple.ui-services") + primaryIcon("<string>Glyph</string>"));
    QImage glyph(40, 40, QImage::Format_ARGB32);
    glyph.fill(Qt::transparent);
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x)
            glyph.setPixel(x, y, qRgba(0, 0, 0, 255));
    ASSERT_TRUE(glyph.save(path("Game.app/PlugIns/Glyph.appex/Glyph.png"), "PNG"));
    const QImage withGlyph = pixels(QVWorkspaceExtensions::iOSAppIconAtPath(*workspace, path("Game.app/PlugIns/Glyph.appex")));
    ASSERT_FALSE(withGlyph.isNull());
    EXPECT_NE(withGlyph, pixels(action));
    EXPECT_LT(qGray(withGlyph.pixel(128, 128)), 128) << "the glyph shows dark in the middle";
    EXPECT_EQ(qGray(pixels(action).pixel(128, 128)), 255) << "without an icon the square stays white";
}

TEST_F(WorkspaceExtensions, IconIsCutToTheOutlineWithASoftShadow)
{
    const QImage icon = pixels(QVWorkspaceExtensions::genericIOSAppIcon(*workspace));
    ASSERT_EQ(icon.width(), 256);
    // The icon square spans 8...248. Its middle is the white grid, opaque.
    EXPECT_EQ(qAlpha(icon.pixel(128 + 20, 128 + 10)), 255);
    // The square's corner lies outside the rounded outline: at most shadow there.
    EXPECT_LT(qAlpha(icon.pixel(9, 9)), 160);
    // Far outside the square's reach the canvas stays clear.
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    // The shadow shows just beside the square's edge.
    EXPECT_GT(qAlpha(icon.pixel(5, 128)), 0);
}

} // namespace
