// Where images come from and how they look where they are drawn: SVG drawings stay sharp at twice the
// resolution, template images take the colour of their place (a control, a selected row, the panel), the
// tray picture can be seen on dark and on light panels, the platform's standard images exist, and a
// program's icon comes from its desktop entry and the icon theme.

#include "AppKitTestSupport.h"
#include "appkit/ButtonCell.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/StatusBar.h"
#include "appkit/StatusItem.h"
#include "appkit/Workspace.h"
#include "foundation/Bundle.h"
#include "foundation/MissingResources.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QTemporaryDir>
#include <cmath>

using namespace NS;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A 10-point square whose left quarter (2.5 points) is filled: the edge falls inside a pixel at 1x and on a
// pixel boundary at 2x.
const QByteArray kQuarterSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">
  <rect x="0" y="0" width="2.5" height="10" fill="#000000"/></svg>)";

// Draws `image` into `rect` of a `pixels`-sized bitmap at `scale`, in a context of the given tint, upright.
QImage draw(const Image& image, Size points, double scale, const Ref<const Color>& tint = nullptr,
            QColor background = Qt::transparent)
{
    QImage out(int(std::ceil(points.width * scale)), int(std::ceil(points.height * scale)), QImage::Format_ARGB32_Premultiplied);
    out.fill(background);
    QPainter painter(&out);
    painter.setWorldTransform(QTransform(scale, 0, 0, -scale, 0, points.height * scale));
    GraphicsContext context(&painter, false);
    GraphicsContext::Scope scope(&context);
    context.setTemplateTintColor(tint);
    image.drawInRect(makeRect(0, 0, points.width, points.height));
    return out;
}

class Artwork : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        clearMissingResources();
        Image::clearNameCache();
        writeFile(m_bundle.filePath(QStringLiteral("Quarter.svg")), kQuarterSvg);
        writeFile(m_bundle.filePath(QStringLiteral("QuarterTemplate.svg")), kQuarterSvg);
        Bundle::setMainBundle(Bundle::bundleWithPath(m_bundle.path()));
    }
    void TearDown() override
    {
        Bundle::setMainBundle(nullptr);
        Image::clearNameCache();
        clearMissingResources();
        QGuiApplication::setPalette(QPalette());
        auto bar = StatusBar::systemStatusBar();
        for (const auto& item : std::vector<Ref<StatusItem>>(bar->statusItems()))
            bar->removeStatusItem(item);
        AppKitTest::TearDown();
    }
    QTemporaryDir m_bundle;
};

TEST_F(Artwork, AnSvgImageIsDrawnAtTheScaleItIsShownAtSoItsEdgesStaySharp)
{
    const auto named = Image::imageNamed(QStringLiteral("Quarter"));
    const auto fromFile = Image::imageWithContentsOfFile(m_bundle.filePath(QStringLiteral("Quarter.svg")));
    for (const auto& image : {named, fromFile}) {
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), makeSize(10, 10)) << "its width and height are the size in points";
        EXPECT_FALSE(image->isTemplate());
        const QImage twice = draw(*image, image->size(), 2);
        ASSERT_EQ(twice.width(), 20);
        // At 2x the edge (2.5 points = 5 pixels) falls between pixels: fully covered, then fully clear. A
        // 1x bitmap enlarged would smear it over two half-covered pixels.
        EXPECT_EQ(qAlpha(twice.pixel(4, 10)), 255);
        EXPECT_EQ(qAlpha(twice.pixel(5, 10)), 0);
        EXPECT_EQ(qAlpha(twice.pixel(0, 0)), 255) << "upright and complete";
        // At 1x the same edge half covers pixel 2.
        const QImage once = draw(*image, image->size(), 1);
        EXPECT_GT(qAlpha(once.pixel(2, 5)), 64);
        EXPECT_LT(qAlpha(once.pixel(2, 5)), 192);
    }
    // Drawn in finer units than it is shown: the width and height give the size, not the view box.
    writeFile(m_bundle.filePath(QStringLiteral("Fine.svg")),
              R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 64 64"><rect width="64" height="64"/></svg>)");
    const auto fine = Image::imageWithContentsOfFile(m_bundle.filePath(QStringLiteral("Fine.svg")));
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->size(), makeSize(16, 16));
    EXPECT_TRUE(missingResources().isEmpty());
}

TEST_F(Artwork, TemplateImagesTakeTheColourOfTheirPlace)
{
    const auto plain = Image::imageNamed(QStringLiteral("Quarter"));
    const auto shape = Image::imageNamed(QStringLiteral("QuarterTemplate"));
    ASSERT_TRUE(plain && shape);
    EXPECT_TRUE(shape->isTemplate()) << "a name ending in Template makes a template";

    struct Case {
        const char* place;
        Ref<const Color> tint;
        QColor expected;
    };
    const Case cases[] = {
        {"no tint set: control text", nullptr, Color::controlTextColor()->toQt()},
        {"white on a dark place", Color::whiteColor(), Qt::white},
        {"a colour of the place", Color::redColor(), Color::redColor()->toQt()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        const QImage pixels = draw(*shape, shape->size(), 2, c.tint);
        EXPECT_EQ(QColor(pixels.pixel(1, 10)).rgb(), c.expected.rgb());
        EXPECT_EQ(qAlpha(pixels.pixel(1, 10)), 255);
        EXPECT_EQ(qAlpha(pixels.pixel(12, 10)), 0) << "only the shape is coloured";
        // An image that is no template keeps its own colours wherever it goes.
        EXPECT_EQ(QColor(draw(*plain, plain->size(), 2, c.tint).pixel(1, 10)).rgb(), QColor(Qt::black).rgb());
    }

    // A cell draws a template in its text colour: dark on a plain background, the highlighted text colour
    // in a selected (dark) row.
    for (const auto style : {BackgroundStyle::Light, BackgroundStyle::Dark}) {
        auto cell = make<ButtonCell>(shape);
        cell->setBackgroundStyle(style);
        QImage out(20, 20, QImage::Format_ARGB32_Premultiplied);
        out.fill(style == BackgroundStyle::Dark ? QColor(40, 80, 160) : QColor(Qt::white));
        {
            QPainter painter(&out);
            painter.setWorldTransform(QTransform(2, 0, 0, -2, 0, 20));
            GraphicsContext context(&painter, false);
            GraphicsContext::Scope scope(&context);
            cell->drawImageInRect(*shape, makeRect(0, 0, 10, 10));
        }
        const QColor expected = style == BackgroundStyle::Dark ? Color::alternateSelectedControlTextColor()->toQt()
                                                               : Color::controlTextColor()->toQt();
        EXPECT_EQ(QColor(out.pixel(1, 10)).rgb(), expected.rgb()) << "style " << int(style);
    }

    // A menu item's template icon: the menu's text colour, the highlighted text colour on the highlighted item.
    auto menu = make<Menu>(QStringLiteral("Menu"));
    menu->addItemWithTitle(QStringLiteral("Item"), QString(), QString())->setImage(shape);
    std::unique_ptr<QMenu> shown(menu->makeQMenu(nullptr));
    ASSERT_EQ(shown->actions().size(), 1);
    const QIcon icon = shown->actions().front()->icon();
    for (const auto& [mode, colour] : {std::pair{QIcon::Normal, Color::controlTextColor()->toQt()},
                                       std::pair{QIcon::Active, Color::selectedMenuItemTextColor()->toQt()}}) {
        const QImage pixels = icon.pixmap(QSize(10, 10), 1.0, mode).toImage();
        EXPECT_EQ(QColor(pixels.pixel(1, 5)).rgb(), colour.rgb()) << "mode " << int(mode);
    }
}

// The brightness difference between the most contrasting pixel of the tray picture laid on a panel and
// the panel itself.
int contrastOnPanel(const QImage& tray, QColor panel)
{
    QImage shown(tray.size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(panel);
    QPainter(&shown).drawImage(0, 0, tray);
    int most = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            most = std::max(most, std::abs(qGray(shown.pixel(x, y)) - qGray(panel.rgb())));
    return most;
}

TEST_F(Artwork, TheTrayIconShowsOnDarkAndLightPanels)
{
    const auto shape = Image::imageNamed(QStringLiteral("QuarterTemplate"));
    const QColor darkPanel(30, 30, 30), lightPanel(235, 235, 235);
    struct Case {
        const char* desktop;
        QColor window; // the palette's window colour: what the desktop says of its panels
        QColor templateColour;
    };
    const Case cases[] = {
        {"dark desktop", QColor(45, 45, 48), Qt::white},
        {"light desktop", QColor(239, 239, 239), Qt::black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        QPalette palette;
        palette.setColor(QPalette::Window, c.window);
        QGuiApplication::setPalette(palette);
        EXPECT_EQ(StatusBar::usesDarkAppearance(), c.window.lightness() < 128);

        auto item = StatusBar::systemStatusBar()->statusItemWithLength(VariableStatusItemLength);
        item->setImage(shape);
        // The template takes the panel's text colour.
        const QImage drawn = item->renderedImage(2);
        const int y = drawn.height() / 2;
        EXPECT_EQ(QColor(drawn.pixel(10, y)).rgb(), c.templateColour.rgb());
        // Whatever the panel really is (a dark panel on a light desktop is common), the tray picture stands
        // out from it: in its own colour on one, by its outline on the other.
        const QImage tray = item->trayImage(2);
        EXPECT_GE(contrastOnPanel(tray, darkPanel), 120);
        EXPECT_GE(contrastOnPanel(tray, lightPanel), 120);
        EXPECT_LT(contrastOnPanel(drawn, c.window.lightness() < 128 ? lightPanel : darkPanel), 40)
            << "without the outline the panel of the other kind would hide it";
        StatusBar::systemStatusBar()->removeStatusItem(item);
    }
}

TEST_F(Artwork, ThePlatformsStandardImagesAreFoundByEveryProgram)
{
    const QStringList names = Image::standardImageNames();
    for (const char* expected : {"NSCaution", "NSInfo", "NSFollowLinkFreestandingTemplate", "NSAddTemplate",
                                 "NSRemoveTemplate", "NSActionTemplate"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(expected))) << expected;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const auto image = Image::imageNamed(name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->isTemplate(), name.endsWith(QStringLiteral("Template")));
        const QImage pixels = image->renderedImage(2);
        int painted = 0;
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x)
                painted += qAlpha(pixels.pixel(x, y)) > 0;
        EXPECT_GT(painted, pixels.width() * pixels.height() / 10) << "drawn";
    }
    EXPECT_TRUE(missingResources().isEmpty());
    EXPECT_FALSE(Image::imageNamed(QStringLiteral("NoSuchImageAnywhere")));
    EXPECT_EQ(missingResourceDescriptions(), QStringList{QStringLiteral("image NoSuchImageAnywhere")});
    EXPECT_FALSE(Image::imageNamedIfPresent(QStringLiteral("NoSuchImageEither")));
    EXPECT_EQ(missingResources().size(), 1) << "a probe records nothing";
}

// --- program icons ---------------------------------------------------------------------------------------------

QByteArray squareSvg(const char* colour)
{
    return QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">)"
                      R"(<rect width="48" height="48" fill=")") +
           colour + R"("/></svg>)";
}

class ProgramIcons : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        m_savedDirs = qgetenv("XDG_DATA_DIRS");
        m_savedHome = qgetenv("XDG_DATA_HOME");
        const QString data = m_root.filePath(QStringLiteral("share"));
        // A theme of our own with a generic program icon (blue) and a named one (green).
        writeFile(data + QStringLiteral("/icons/hicolor/index.theme"),
                  "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps,scalable/mimetypes\n\n"
                  "[scalable/apps]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n\n"
                  "[scalable/mimetypes]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        writeFile(data + QStringLiteral("/icons/hicolor/scalable/apps/fwtest-themed.svg"), squareSvg("#00c000"));
        writeFile(data + QStringLiteral("/icons/hicolor/scalable/mimetypes/application-x-executable.svg"), squareSvg("#0000e0"));
        writeFile(m_root.filePath(QStringLiteral("own.svg")), squareSvg("#e00000"));
        writeFile(data + QStringLiteral("/pixmaps/fwtest-legacy.svg"), squareSvg("#e0e000"));
        const QString bin = m_root.filePath(QStringLiteral("bin"));
        for (const char* program : {"withfile", "withtheme", "unknownicon", "plain", "target", "legacy"})
            makeProgram(bin + u'/' + QString::fromLatin1(program));
        QFile::link(bin + QStringLiteral("/target"), bin + QStringLiteral("/linked"));
        writeFile(bin + QStringLiteral("/notes.txt"), "not a program\n");
        // An application bundle whose program has a desktop entry of its own.
        const QString app = m_root.filePath(QStringLiteral("Tool.app/Contents"));
        writeFile(app + QStringLiteral("/Info.plist"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleExecutable</key><string>tool</string></dict></plist>\n");
        makeProgram(app + QStringLiteral("/MacOS/tool"));
        const QString apps = data + QStringLiteral("/applications/");
        writeFile(apps + QStringLiteral("withfile.desktop"),
                  ("[Desktop Entry]\nType=Application\nName=With File\nExec=" + bin.toUtf8() +
                   "/withfile %U\nIcon=" + m_root.filePath(QStringLiteral("own.svg")).toUtf8() + "\n"));
        writeFile(apps + QStringLiteral("sub/withtheme.desktop"),
                  "[Desktop Entry]\nType=Application\nName=With Theme\nExec=env LANG=C withtheme --start\nIcon=fwtest-themed\n");
        writeFile(apps + QStringLiteral("unknown.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Unknown\nExec=unknownicon\nIcon=fwtest-no-such-icon\n");
        writeFile(apps + QStringLiteral("linked.desktop"),
                  ("[Desktop Entry]\nType=Application\nName=Linked\nExec=\"" + bin.toUtf8() + "/linked\"\nIcon=fwtest-themed\n"));
        writeFile(apps + QStringLiteral("tool.desktop"),
                  ("[Desktop Entry]\nType=Application\nName=Tool\nExec=" + app.toUtf8() + "/MacOS/tool\nIcon=" +
                   m_root.filePath(QStringLiteral("own.svg")).toUtf8() + "\n"));
        writeFile(apps + QStringLiteral("legacy.desktop"), "[Desktop Entry]\nType=Application\nName=Legacy\nExec=legacy\nIcon=fwtest-legacy\n");
        writeFile(apps + QStringLiteral("other.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Other\nExec=plainer\nIcon=fwtest-themed\n"
                  "[Desktop Action x]\nExec=plain\n");
        qputenv("XDG_DATA_HOME", m_root.filePath(QStringLiteral("home-share")).toUtf8());
        qputenv("XDG_DATA_DIRS", data.toUtf8());
    }
    void TearDown() override
    {
        restore("XDG_DATA_DIRS", m_savedDirs);
        restore("XDG_DATA_HOME", m_savedHome);
        AppKitTest::TearDown();
    }
    static void restore(const char* name, const QByteArray& value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    static void makeProgram(const QString& path)
    {
        writeFile(path, "#!/bin/sh\nexit 0\n");
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    }
    QString bin(const char* name) const { return m_root.filePath(QStringLiteral("bin/") + QString::fromLatin1(name)); }

    QTemporaryDir m_root;
    QByteArray m_savedDirs, m_savedHome;
};

TEST_F(ProgramIcons, AProgramsIconComesFromItsDesktopEntryThenTheThemeThenTheGenericProgramIcon)
{
    struct Case {
        const char* program;
        QRgb colour;
        const char* why;
    };
    const Case cases[] = {
        {"withfile", qRgb(0xe0, 0, 0), "the entry names an icon file"},
        {"withtheme", qRgb(0, 0xc0, 0), "the entry names a theme icon; env and arguments skipped"},
        {"target", qRgb(0, 0xc0, 0), "the entry names a link to the program"},
        {"legacy", qRgb(0xe0, 0xe0, 0), "the entry names an icon outside the theme, in pixmaps/"},
        {"unknownicon", qRgb(0, 0, 0xe0), "the entry's icon is nowhere: the generic program icon"},
        {"plain", qRgb(0, 0, 0xe0), "no entry (only an action of another names it): the generic program icon"},
        {"../Tool.app", qRgb(0xe0, 0, 0), "an application bundle shows as the program it runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto icon = Workspace::sharedWorkspace()->iconForFile(bin(c.program));
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->size(), makeSize(32, 32));
        const QImage pixels = icon->renderedImage(2);
        EXPECT_EQ(QColor(pixels.pixel(pixels.width() / 2, pixels.height() / 2)).rgb(), c.colour);
    }
    // A file that is not a program keeps its document icon.
    const QImage document = Workspace::sharedWorkspace()->iconForFile(bin("notes.txt"))->renderedImage(2);
    EXPECT_NE(QColor(document.pixel(document.width() / 2, document.height() / 2)).rgb(), qRgb(0, 0, 0xe0));
}

TEST_F(ProgramIcons, WithoutAnyThemeAProgramStillGetsADrawnIconNeverABlankOne)
{
    qputenv("XDG_DATA_DIRS", m_root.filePath(QStringLiteral("empty")).toUtf8());
    const QImage pixels = Workspace::sharedWorkspace()->iconForFile(bin("plain"))->renderedImage(2);
    // Not blank: most of it is painted, and not in one flat colour.
    int painted = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            if (qAlpha(pixels.pixel(x, y)) == 255) {
                ++painted;
                colours.insert(pixels.pixel(x, y));
            }
    EXPECT_GT(painted, pixels.width() * pixels.height() / 2);
    EXPECT_GT(colours.size(), 1);
}

} // namespace
