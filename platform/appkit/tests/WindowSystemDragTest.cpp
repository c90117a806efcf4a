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
#include <QWidget>
#include <memory>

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
        EXPECT_EQ(info.draggingSource(), nullptr) << "from another program";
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
        window = make<Window>(makeRect(50, 50, 200, 100), WindowStyleMaskBorderless);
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

    Ref<Window> window;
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

} // namespace
