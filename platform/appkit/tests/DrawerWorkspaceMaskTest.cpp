// Drawers beside their parent window, the workspace's file operations and package test, image masks, and
// drops of text into an editable text view.

#include "appkit/Color.h"
#include "appkit/Drawer.h"
#include "appkit/Image.h"
#include "appkit/Pasteboard.h"
#include "appkit/TextView.h"
#include "appkit/Workspace.h"
#include "AppKitTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

using NS::Ref;

namespace {

class Drawers : public fwtest::AppKitTest {};

TEST_F(Drawers, OpensBesideItsParentAsAChildWindow)
{
    auto parent = NS::make<NS::Window>(NS::makeRect(100, 100, 300, 200), unsigned(NS::WindowStyleMaskTitled));
    auto drawer = NS::make<NS::Drawer>(NS::Size{80, 120});
    drawer->open();
    EXPECT_EQ(drawer->state(), NS::DrawerState::Closed) << "no parent: nothing opens";
    drawer->setParentWindow(parent);
    drawer->toggle(nullptr);
    ASSERT_EQ(drawer->state(), NS::DrawerState::Open);
    auto w = drawer->drawerWindow();
    EXPECT_EQ(w->drawer(), drawer);
    EXPECT_EQ(w->parentWindow(), parent.get());
    EXPECT_EQ(w->frame().origin.x, NS::NSMaxX(parent->frame()));
    EXPECT_EQ(w->frame().size.height, parent->frame().size.height);
    EXPECT_TRUE(w->isVisible());

    auto other = NS::make<NS::Window>(NS::makeRect(0, 0, 100, 100), unsigned(NS::WindowStyleMaskTitled));
    drawer->setParentWindow(other);
    EXPECT_EQ(drawer->state(), NS::DrawerState::Closed) << "moving to another window closes the drawer";
    EXPECT_EQ(w->parentWindow(), nullptr);
    EXPECT_FALSE(w->isVisible());
}

class FileOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        workspace = NS::Workspace::sharedWorkspace();
        QDir().mkpath(path("src/folder"));
        QDir().mkpath(path("dest"));
        write("src/file.txt", "data");
        write("src/folder/inner", "inner");
        write("dest/taken.txt", "old");
        write("src/taken.txt", "new");
    }
    QString path(const char* relative) const { return tmp.path() + u'/' + QString::fromUtf8(relative); }
    void write(const char* relative, const QByteArray& data)
    {
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QByteArray read(const char* relative) const
    {
        QFile f(path(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir tmp;
    Ref<NS::Workspace> workspace;
};

TEST_F(FileOperations, EachOperation)
{
    long tag = 99;
    EXPECT_TRUE(workspace->performFileOperation("copy", path("src"), path("dest"), {"file.txt", "folder"}, &tag));
    EXPECT_EQ(tag, 0);
    EXPECT_EQ(read("dest/file.txt"), "data");
    EXPECT_EQ(read("dest/folder/inner"), "inner");
    EXPECT_EQ(read("src/file.txt"), "data");

    QDir().mkpath(path("moved"));
    EXPECT_TRUE(workspace->performFileOperation("move", path("src"), path("moved"), {"folder"}, nullptr));
    EXPECT_FALSE(QFileInfo::exists(path("src/folder")));
    EXPECT_EQ(read("moved/folder/inner"), "inner");

    QDir().mkpath(path("links"));
    EXPECT_TRUE(workspace->performFileOperation("link", path("src"), path("links"), {"file.txt"}, nullptr));
    EXPECT_TRUE(QFileInfo(path("links/file.txt")).isSymLink());
    EXPECT_EQ(read("links/file.txt"), "data");

    EXPECT_TRUE(workspace->performFileOperation("duplicate", path("src"), QString(), {"file.txt"}, nullptr));
    EXPECT_EQ(read("src/file copy.txt"), "data");

    EXPECT_TRUE(workspace->performFileOperation("destroy", path("dest"), QString(), {"folder"}, nullptr));
    EXPECT_FALSE(QFileInfo::exists(path("dest/folder")));
}

TEST_F(FileOperations, RefusedRequestsChangeNothing)
{
    struct Case {
        const char* name;
        QString operation, source, destination;
        QStringList files;
    };
    const Case cases[] = {
        {"an existing target is not overwritten", "copy", path("src"), path("dest"), {"taken.txt"}},
        {"moving onto an existing target", "move", path("src"), path("dest"), {"taken.txt"}},
        {"a name that climbs out of the folder", "copy", path("src/folder"), path("dest"), {"../file.txt"}},
        {"a name with a slash", "destroy", path("src"), QString(), {"folder/inner"}},
        {"a missing file", "copy", path("src"), path("dest"), {"missing"}},
        {"a missing destination", "copy", path("src"), path("nowhere"), {"file.txt"}},
        {"an unknown operation", "shred", path("src"), path("dest"), {"file.txt"}},
    };
    for (const Case& c : cases) {
        long tag = 0;
        EXPECT_FALSE(workspace->performFileOperation(c.operation, c.source, c.destination, c.files, &tag)) << c.name;
        EXPECT_EQ(tag, -1) << c.name;
    }
    EXPECT_EQ(read("dest/taken.txt"), "old");
    EXPECT_EQ(read("src/taken.txt"), "new");
    EXPECT_EQ(read("src/folder/inner"), "inner");
    EXPECT_EQ(read("src/file.txt"), "data");
    EXPECT_FALSE(QFileInfo::exists(path("dest/file.txt")));
}

TEST_F(FileOperations, FilePackages)
{
    QDir().mkpath(path("Tool.app/Contents"));
    QDir().mkpath(path("Share.appex"));
    QDir().mkpath(path("plain.folder"));
    write("notes.app", "a file, not a folder");
    EXPECT_TRUE(workspace->isFilePackageAtPath(path("Tool.app")));
    EXPECT_TRUE(workspace->isFilePackageAtPath(path("Share.appex")));
    EXPECT_FALSE(workspace->isFilePackageAtPath(path("Tool.app/Contents")));
    EXPECT_FALSE(workspace->isFilePackageAtPath(path("plain.folder")));
    EXPECT_FALSE(workspace->isFilePackageAtPath(path("notes.app")));
    EXPECT_FALSE(workspace->isFilePackageAtPath(path("Missing.app")));
}

TEST(ImageMask, BlackShowsWhiteHidesGreyInPart)
{
    fwtest::useOffscreenPlatform();
    QImage red(3, 1, QImage::Format_ARGB32);
    red.fill(qRgba(255, 0, 0, 255));
    auto image = NS::make<NS::Image>(NS::Size{3, 1});
    image->addRepresentation(NS::make<NS::BitmapImageRep>(red));
    QImage maskPixels(3, 1, QImage::Format_ARGB32);
    maskPixels.setPixel(0, 0, qRgb(0, 0, 0));
    maskPixels.setPixel(1, 0, qRgb(255, 255, 255));
    maskPixels.setPixel(2, 0, qRgb(128, 128, 128));
    auto mask = NS::make<NS::BitmapImageRep>(maskPixels);
    auto masked = NS::imageByApplyingMask(*image, *mask);
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->size(), (NS::Size{3, 1}));
    const QImage out = masked->renderedImage(1.0).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(out.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(out.pixel(1, 0)), 0);
    EXPECT_NEAR(qAlpha(out.pixel(2, 0)), 127, 2);
    EXPECT_FALSE(NS::imageByApplyingMask(*image, NS::BitmapImageRep()));
}

class TextDrop : public NS::DraggingInfo {
public:
    TextDrop(NS::Window* window, NS::Point at, const QString& text) : m_window(window), m_at(at)
    {
        m_pasteboard = NS::Pasteboard::pasteboardWithUniqueName();
        m_pasteboard->clearContents();
        m_pasteboard->setStringForType(text, NS::PasteboardTypeString);
    }
    Ref<NS::Pasteboard> draggingPasteboard() const override { return m_pasteboard; }
    NS::View* draggingSource() const override { return nullptr; }
    NS::Point draggingLocation() const override { return m_at; }
    unsigned draggingSourceOperationMask() const override { return NS::DragOperationEvery; }
    Ref<NS::Image> draggedImage() const override { return nullptr; }
    NS::Window* draggingDestinationWindow() const override { return m_window; }
    std::uint64_t modifierFlags() const override { return 0; }

private:
    NS::Window* m_window;
    NS::Point m_at;
    Ref<NS::Pasteboard> m_pasteboard;
};

class TextViewDrops : public fwtest::AppKitTest {};

TEST_F(TextViewDrops, EditableViewsTakeDroppedTextAtTheStart)
{
    auto window = NS::make<NS::Window>(NS::makeRect(0, 0, 300, 100), unsigned(NS::WindowStyleMaskTitled));
    window->setContentView(NS::make<NS::View>(NS::makeRect(0, 0, 300, 100)));
    auto view = NS::make<NS::TextView>(NS::makeRect(0, 0, 300, 100));
    view->setString(QStringLiteral("world"));
    window->contentView()->addSubview(view);
    // The top left of the flipped view, in window coordinates: before the first character.
    TextDrop drop(window.get(), view->convertPointToView(NS::makePoint(0, 1), nullptr), QStringLiteral("hello "));
    EXPECT_EQ(view->draggingEntered(drop), unsigned(NS::DragOperationCopy));
    EXPECT_TRUE(view->performDragOperation(drop));
    EXPECT_EQ(view->string(), u"hello world");

    view->setEditable(false);
    EXPECT_EQ(view->draggingUpdated(drop), unsigned(NS::DragOperationNone));
    EXPECT_FALSE(view->performDragOperation(drop));
    EXPECT_EQ(view->string(), u"hello world");
}

} // namespace
