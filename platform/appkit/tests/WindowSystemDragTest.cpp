// Drags that arrive through the window system (from another program): the window hands them to the view that
// takes one of their types, with the data on the drag pasteboard, and tells Qt what the drop did. The
// pasteboard's contents survive the trip through Qt's drag data.

#include "AppKitTestSupport.h"

#include "appkit/Dragging.h"
#include "appkit/Pasteboard.h"
#include "appkit/View.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <csignal>
#include <memory>

#include "testsupport/XServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace NS;

const QString RuleType = QStringLiteral("io.ferrowall.test.rule");

class DropView : public View, public DraggingDestination {
    NS_OBJECT(DropView, View)
public:
    using View::View;
    unsigned answer = DragOperationCopy | DragOperationMove;
    QStringList calls;
    QString dropped;
    unsigned offeredMask = 0;
    View* source = nullptr;
    unsigned draggingEntered(DraggingInfo& info) override
    {
        calls << QStringLiteral("entered");
        offeredMask = info.draggingSourceOperationMask();
        return answer;
    }
    unsigned draggingUpdated(DraggingInfo&) override
    {
        calls << QStringLiteral("updated");
        return answer;
    }
    void draggingExited(DraggingInfo*) override { calls << QStringLiteral("exited"); }
    bool performDragOperation(DraggingInfo& info) override
    {
        calls << QStringLiteral("perform");
        source = info.draggingSource();
        dropped = info.draggingPasteboard()->stringForType(PasteboardTypeString);
        return true;
    }
};
NS_DEFINE_CLASS(DropView, 0)

class WindowSystemDragTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        window = make<NS::Window>(makeRect(50, 50, 200, 100), WindowStyleMaskBorderless);
        window->setContentView(make<View>(makeRect(0, 0, 200, 100)));
        target = make<DropView>(makeRect(0, 0, 100, 100)); // the left half
        window->contentView()->addSubview(target);
        registerForDraggedTypes(target.get(), {PasteboardTypeString, RuleType});
        window->orderFront(nullptr);
        widget = window->qtWidget();
        ASSERT_TRUE(widget);
    }
    // Sends a drag event at a point of the widget; answers whether it was accepted and the action.
    std::pair<bool, Qt::DropAction> send(QEvent::Type type, QPoint at, const QMimeData& data,
                                         Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction)
    {
        std::unique_ptr<QDropEvent> e;
        if (type == QEvent::DragEnter)
            e = std::make_unique<QDragEnterEvent>(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        else if (type == QEvent::DragMove)
            e = std::make_unique<QDragMoveEvent>(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        else
            e = std::make_unique<QDropEvent>(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
        e->setAccepted(false);
        QCoreApplication::sendEvent(widget, e.get());
        return {e->isAccepted(), e->dropAction()};
    }

    Ref<NS::Window> window;
    Ref<DropView> target;
    QWidget* widget = nullptr;
};

TEST_F(WindowSystemDragTest, TextFromAnotherProgramIsDroppedOnTheViewThatTakesIt)
{
    QMimeData text;
    text.setText(QStringLiteral("example.com"));
    EXPECT_TRUE(send(QEvent::DragEnter, {150, 50}, text).first) << "entered the window: moves keep coming";
    EXPECT_TRUE(target->calls.isEmpty()) << "over the right half nobody takes it";
    EXPECT_FALSE(send(QEvent::DragMove, {160, 50}, text).first);
    auto [accepted, action] = send(QEvent::DragMove, {40, 50}, text);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(action, Qt::CopyAction);
    EXPECT_EQ(target->offeredMask, unsigned(DragOperationCopy | DragOperationMove)) << "what the sender offers";
    send(QEvent::DragMove, {45, 50}, text);
    send(QEvent::DragMove, {150, 50}, text);
    EXPECT_EQ(target->calls, (QStringList{QStringLiteral("entered"), QStringLiteral("updated"), QStringLiteral("exited")}));
    target->calls.clear();
    send(QEvent::DragMove, {40, 50}, text);
    std::tie(accepted, action) = send(QEvent::Drop, {40, 50}, text);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(action, Qt::CopyAction);
    EXPECT_EQ(target->dropped, QStringLiteral("example.com"));
    EXPECT_EQ(target->source, nullptr) << "from another program";
    EXPECT_EQ(target->calls, (QStringList{QStringLiteral("entered"), QStringLiteral("updated"), QStringLiteral("perform")}));
    EXPECT_EQ(Pasteboard::pasteboardWithName(DragPboard)->stringForType(PasteboardTypeString), QStringLiteral("example.com"));
}

TEST_F(WindowSystemDragTest, RefusedAndMisplacedDropsDoNothing)
{
    QMimeData text;
    text.setText(QStringLiteral("x"));
    send(QEvent::DragEnter, {150, 50}, text);
    EXPECT_FALSE(send(QEvent::Drop, {150, 50}, text).first) << "no destination there";
    target->answer = DragOperationNone;
    send(QEvent::DragEnter, {40, 50}, text);
    EXPECT_FALSE(send(QEvent::Drop, {40, 50}, text).first) << "the view refuses";
    target->answer = DragOperationLink;
    send(QEvent::DragEnter, {40, 50}, text);
    EXPECT_FALSE(send(QEvent::Drop, {40, 50}, text).first) << "the sender offers no link";
    EXPECT_FALSE(target->calls.contains(QStringLiteral("perform")));
    EXPECT_TRUE(target->dropped.isEmpty());
    QMimeData image;
    image.setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    target->calls.clear();
    send(QEvent::DragEnter, {40, 50}, image);
    EXPECT_TRUE(target->calls.isEmpty()) << "a type the view does not take";
}

TEST_F(WindowSystemDragTest, PasteboardContentsSurviveQtsDragData)
{
    auto pb = Pasteboard::pasteboardWithUniqueName();
    pb->declareTypes({RuleType, PasteboardTypeString, FilenamesPboardType}, nullptr);
    pb->setPropertyListForType(QVariantMap{{QStringLiteral("name"), QStringLiteral("Allow DNS")}}, RuleType);
    pb->setStringForType(QStringLiteral("Allow DNS"), PasteboardTypeString);
    pb->setPropertyListForType(QVariantList{QStringLiteral("/tmp/a file")}, FilenamesPboardType);
    std::unique_ptr<QMimeData> mime(pb->makeMimeData());
    EXPECT_EQ(mime->text(), QStringLiteral("Allow DNS")) << "plain text for other programs";
    ASSERT_EQ(mime->urls().size(), 1);
    EXPECT_EQ(mime->urls().front().toLocalFile(), QStringLiteral("/tmp/a file"));
    auto back = Pasteboard::pasteboardWithUniqueName();
    const long before = back->changeCount();
    back->setContentsFromMimeData(*mime);
    EXPECT_GT(back->changeCount(), before);
    EXPECT_EQ(back->propertyListForType(RuleType).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Allow DNS"));
    EXPECT_EQ(back->stringForType(PasteboardTypeString), QStringLiteral("Allow DNS"));
    EXPECT_EQ(back->propertyListForType(FilenamesPboardType).toList(), (QVariantList{QStringLiteral("/tmp/a file")}));

    // Another program's file list arrives as file names.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/opt/App")), QUrl(QStringLiteral("https://example.com/"))});
    back->setContentsFromMimeData(files);
    EXPECT_EQ(back->propertyListForType(FilenamesPboardType).toList(), (QVariantList{QStringLiteral("/opt/App")}));
    EXPECT_TRUE(back->availableTypeFromArray({RuleType}).isEmpty());
}

// --- Through a real X server ------------------------------------------------------------------------------

constexpr const char* kChildFlag = "FW_WINDOW_SYSTEM_DRAG_X11_CHILD";

class Source : public View, public DraggingSource {
    NS_OBJECT(Source, View)
public:
    using View::View;
    unsigned ended = 12345;
    unsigned draggingSourceOperationMaskForLocal(bool local) override { return local ? DragOperationMove : DragOperationCopy; }
    void draggedImageEndedAt(const Ref<Image>&, const Point&, unsigned operation) override { ended = operation; }
};
NS_DEFINE_CLASS(Source, 0)

// Drags from one of our windows to another through the X server's drag and drop, the pointer driven by XTEST
// while the drag runs.
TEST_F(WindowSystemDragTest, X11ChildPart)
{
    if (qEnvironmentVariableIsEmpty(kChildFlag))
        GTEST_SKIP() << "runs inside ADragCrossesWindowsThroughTheXServer";
    Clock::useRealTime();
    auto from = make<NS::Window>(makeRect(300, 200, 200, 100), WindowStyleMaskBorderless);
    auto source = make<Source>(makeRect(0, 0, 200, 100));
    from->setContentView(source);
    from->orderFront(nullptr);
    QElapsedTimer timer;
    timer.start();
    for (QWidget* w : {widget, from->qtWidget()})
        while (!(w->windowHandle() && w->windowHandle()->isExposed()) && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    const QRect start = from->qtWidget()->geometry(), end = widget->geometry();
    XTestFakeMotionEvent(x, -1, start.center().x(), start.center().y(), 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XSync(x, False);
    bool pressed = false;
    const auto filter = app->addEventFilter([&](const Ref<Event>& e) {
        pressed = pressed || e->type() == EventType::LeftMouseDown;
        return false;
    });
    while (!pressed && timer.elapsed() < 10000)
        RunLoop::main()->runMode(DefaultRunLoopMode, Date::dateWithTimeIntervalSinceNow(0.05));
    app->removeEventFilter(filter);
    ASSERT_TRUE(pressed);

    auto pb = Pasteboard::pasteboardWithName(DragPboard);
    pb->declareTypes({RuleType, PasteboardTypeString}, nullptr);
    pb->setStringForType(QStringLiteral("Allow DNS"), PasteboardTypeString);
    pb->setStringForType(QStringLiteral("rule 7"), RuleType);
    // The pointer moves over to the other window in steps and lets go there, while the drag runs.
    int step = 0;
    QTimer mover;
    QObject::connect(&mover, &QTimer::timeout, [&] {
        ++step;
        if (step <= 10) {
            const QPoint p = start.center() + (end.topLeft() + QPoint(40, 50) - start.center()) * step / 10;
            XTestFakeMotionEvent(x, -1, p.x(), p.y(), 0);
        } else if (step == 12) {
            XTestFakeButtonEvent(x, 1, False, 0);
        }
        XFlush(x);
    });
    mover.start(30);
    const unsigned performed = runDragging(source.get(), nullptr, mouse(EventType::LeftMouseDown, from, 100, 50), pb, source.get());
    mover.stop();
    EXPECT_EQ(performed, unsigned(DragOperationMove)) << "the local operation the source allows";
    EXPECT_EQ(source->ended, unsigned(DragOperationMove));
    EXPECT_EQ(target->dropped, QStringLiteral("Allow DNS"));
    EXPECT_EQ(target->source, source.get()) << "our own drag keeps its source";
    XCloseDisplay(x);
}

TEST(WindowSystemDragX11, ADragCrossesWindowsThroughTheXServer)
{
    FW_RUN_X11_PART("WindowSystemDragTest.X11ChildPart", kChildFlag, "800x600x24");
}

} // namespace
