// Text view with links, array controller with next/previous and a delegate, the guards that keep a window
// quiet while a sheet is attached, and the gradient background view.

#include "QVArrayController.h"
#include "QVGradientBackgroundView.h"
#include "QVModalSheetExtensions.h"
#include "QVTextView.h"

#include "appkit/Color.h"
#include "appkit/Cursor.h"
#include "appkit/Drawer.h"
#include "appkit/Gradient.h"
#include "appkit/Image.h"
#include "appkit/LayoutManager.h"
#include "appkit/Pasteboard.h"
#include "appkit/StringDrawing.h"
#include "appkit/TableView.h"
#include "appkit/TextContainer.h"
#include "appkit/TextStorage.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Values.h"

#include <QImage>

using NS::Ref;

namespace {

class Furniture : public fwtest::AppKitTest {
protected:
    Ref<NS::Window> makeWindow(double w = 300, double h = 200)
    {
        auto window = NS::make<NS::Window>(NS::makeRect(100, 100, w, h), unsigned(NS::WindowStyleMaskTitled));
        window->setContentView(NS::make<NS::View>(NS::makeRect(0, 0, w, h)));
        return window;
    }
};

// --- QVTextView ------------------------------------------------------------------------------------------------

class LinkTextView : public Furniture {
protected:
    Ref<QVTextView> makeTextView(const Ref<NS::Window>& window, const NS::Rect& frame, const QString& text)
    {
        auto view = NS::make<QVTextView>(frame);
        view->setString(text);
        window->contentView()->addSubview(view);
        return view;
    }
    static std::vector<NS::View::CursorRect> rectsAfterUpdate(const Ref<QVTextView>& view)
    {
        view->resetCursorRects();
        runOnce();
        return view->cursorRects();
    }
};

TEST_F(LinkTextView, WithoutLinksOnlyTheOnePointCrosshairRect)
{
    auto window = makeWindow();
    auto view = makeTextView(window, NS::makeRect(0, 0, 300, 200), QStringLiteral("Plain text without any link."));
    const auto rects = rectsAfterUpdate(view);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect, NS::makeRect(0, 0, 1, 1));
    EXPECT_EQ(rects[0].cursor, NS::Cursor::crosshairCursor());
}

TEST_F(LinkTextView, CursorRectsAreScheduledForTheNextPassAndMergeRequests)
{
    auto window = makeWindow();
    auto view = makeTextView(window, NS::makeRect(0, 0, 300, 200), QStringLiteral("text"));
    view->discardCursorRects();
    view->resetCursorRects();
    view->resetCursorRects();
    view->resetCursorRects();
    EXPECT_TRUE(view->cursorRects().empty()) << "nothing is installed while the window asks";
    runOnce();
    EXPECT_EQ(view->cursorRects().size(), 1u);
}

TEST_F(LinkTextView, LinkCursorChoice)
{
    auto custom = NS::Cursor::openHandCursor();
    auto fromAttributes = NS::Cursor::closedHandCursor();
    struct Case {
        const char* name;
        bool runCursor, attributesCursor;
        Ref<NS::Cursor> expected;
    };
    const Case cases[] = {
        {"the run's own cursor", true, true, custom},
        {"the link attributes' cursor", false, true, fromAttributes},
        {"the pointing hand", false, false, NS::Cursor::pointingHandCursor()},
    };
    for (const Case& c : cases) {
        auto window = makeWindow();
        auto view = makeTextView(window, NS::makeRect(0, 0, 300, 200), QStringLiteral("Go to example now"));
        view->textStorage()->addAttribute(NS::LinkAttributeName, QStringLiteral("https://example.org"), NS::Range{6, 7});
        if (c.runCursor)
            view->textStorage()->addAttribute(NS::CursorAttributeName, NS::wrap(custom), NS::Range{6, 7});
        if (c.attributesCursor)
            view->setLinkTextAttributes({{NS::CursorAttributeName, NS::wrap(fromAttributes)}});
        const auto rects = rectsAfterUpdate(view);
        ASSERT_EQ(rects.size(), 1u) << c.name;
        EXPECT_EQ(rects[0].cursor, c.expected) << c.name;
        const auto linkRects = view->rectsForCharacterRange(NS::Range{6, 7});
        ASSERT_EQ(linkRects.size(), 1u);
        EXPECT_EQ(rects[0].rect, linkRects[0]) << c.name;
    }
}

TEST_F(LinkTextView, LinkPartlyScrolledOutGetsRectsOnlyForItsVisiblePart)
{
    auto window = makeWindow(200, 60);
    QString text = QStringLiteral("Intro line\n");
    const quint64 linkStart = quint64(text.size());
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("link line %1\n").arg(i);
    // The flipped text view is taller than the window: only its top 60 points are visible.
    auto view = makeTextView(window, NS::makeRect(0, -240, 200, 300), text);
    view->setVerticallyResizable(false);
    view->setFrame(NS::makeRect(0, -240, 200, 300)); // setting the text sized the view to fit it
    view->textStorage()->addAttribute(NS::LinkAttributeName, QStringLiteral("x-link:a"),
                                      NS::Range{linkStart, quint64(text.size()) - linkStart});
    const NS::Rect visible = view->visibleRect();
    ASSERT_LT(visible.size.height, 61.0);
    const auto rects = rectsAfterUpdate(view);
    ASSERT_FALSE(rects.empty());
    std::vector<NS::Rect> expected;
    for (const NS::Rect& r : view->rectsForCharacterRange(NS::Range{linkStart, quint64(text.size()) - linkStart})) {
        const NS::Rect clipped = NS::NSIntersectionRect(r, visible);
        if (!NS::NSIsEmptyRect(clipped))
            expected.push_back(clipped);
    }
    ASSERT_EQ(rects.size(), expected.size());
    bool someClipped = false;
    for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(rects[i].rect, expected[i]);
        EXPECT_TRUE(NS::NSContainsRect(visible, rects[i].rect));
    }
    for (const NS::Rect& r : view->rectsForCharacterRange(NS::Range{linkStart, quint64(text.size()) - linkStart}))
        someClipped = someClipped || !NS::NSContainsRect(visible, r);
    EXPECT_TRUE(someClipped) << "the fixture must scroll part of the link out of view";
}

TEST_F(LinkTextView, RedisplayInvalidatesTheCursorRectsFirst)
{
    auto window = makeWindow();
    auto view = makeTextView(window, NS::makeRect(0, 0, 300, 200), QStringLiteral("text"));
    window->sendEvent(mouse(NS::EventType::MouseMoved, window, 5, 5));
    runOnce();
    ASSERT_EQ(view->cursorRects().size(), 1u);
    window->sendEvent(mouse(NS::EventType::MouseMoved, window, 6, 6));
    EXPECT_EQ(view->cursorRects().size(), 1u) << "valid rects are kept while nothing is redisplayed";
    // After a redisplay request the window asks again, which clears the rects and schedules an update.
    view->setNeedsDisplayInRect(NS::makeRect(0, 0, 10, 10));
    window->sendEvent(mouse(NS::EventType::MouseMoved, window, 5, 5));
    EXPECT_TRUE(view->cursorRects().empty());
    runOnce();
    EXPECT_EQ(view->cursorRects().size(), 1u);
}

TEST_F(LinkTextView, InsertionPointOnlyWhenEditable)
{
    auto window = makeWindow();
    auto view = makeTextView(window, NS::makeRect(0, 0, 300, 200), QStringLiteral("text"));
    window->makeKeyAndOrderFront(nullptr);
    view->setEditable(true);
    ASSERT_TRUE(window->makeFirstResponder(view));
    view->setSelectedRange(NS::Range{2, 0});
    EXPECT_TRUE(view->shouldDrawInsertionPoint());
    view->setEditable(false);
    EXPECT_FALSE(view->shouldDrawInsertionPoint());
}

// --- QVArrayController -----------------------------------------------------------------------------------------

QVariantList numbers(int n)
{
    QVariantList out;
    for (int i = 0; i < n; ++i)
        out.append(i);
    return out;
}

NS::IndexSet indexes(std::initializer_list<quint64> list)
{
    NS::IndexSet set;
    for (quint64 i : list)
        set.addIndex(i);
    return set;
}

TEST(QVArrayControllerSelection, NextAndPrevious)
{
    struct Case {
        const char* name;
        int count;
        std::initializer_list<quint64> before;
        bool next;
        std::initializer_list<quint64> after;
    };
    const Case cases[] = {
        {"next with none selects the first", 3, {}, true, {0}},
        {"next after the last selected", 4, {0, 1}, true, {2}},
        {"next at the last keeps the selection", 3, {2}, true, {2}},
        {"next with the last among several keeps them", 3, {0, 2}, true, {0, 2}},
        {"next with no objects", 0, {}, true, {}},
        {"previous with none selects the last", 3, {}, false, {2}},
        {"previous at the first keeps the selection", 3, {0, 1}, false, {0, 1}},
        {"previous before the first selected", 4, {2, 3}, false, {1}},
        {"previous with no objects", 0, {}, false, {}},
    };
    for (const Case& c : cases) {
        auto controller = NS::make<QVArrayController>(numbers(c.count));
        controller->setAvoidsEmptySelection(false);
        controller->setSelectionIndexes(indexes(c.before));
        if (c.next)
            controller->selectNext(nullptr);
        else
            controller->selectPrevious(nullptr);
        EXPECT_EQ(controller->selectionIndexes(), indexes(c.after)) << c.name;
    }
}

class RecordingArrayDelegate : public NS::Object, public QVArrayControllerDelegate {
public:
    std::optional<NS::SortDescriptorList> willSetSortDescriptors(QVArrayController*, const NS::SortDescriptorList&) override
    {
        ++sortAsks;
        if (!replaceSort)
            return std::nullopt;
        return NS::SortDescriptorList{NS::make<NS::SortDescriptor>(QStringLiteral("self"), false)};
    }
    std::optional<QVariant> arrangeObjects(QVArrayController* controller, const QVariantList& objects) override
    {
        ++arrangeAsks;
        if (mode == Mode::Silent)
            return std::nullopt;
        if (mode == Mode::Nil)
            return QVariant();
        // Calls back into the controller: gets the platform's arrangement, then reverses it.
        QVariantList platform = controller->arrangeObjects(objects);
        std::reverse(platform.begin(), platform.end());
        return QVariant(platform);
    }
    enum class Mode { Silent, Nil, Reverse } mode = Mode::Silent;
    bool replaceSort = false;
    int sortAsks = 0, arrangeAsks = 0;
};

TEST(QVArrayControllerDelegation, ArrangementByTheDelegate)
{
    const QVariantList content{3, 1, 2};
    const NS::SortDescriptorList ascending{NS::make<NS::SortDescriptor>(QStringLiteral("self"), true)};
    struct Case {
        RecordingArrayDelegate::Mode mode;
        QVariantList expected;
    };
    const Case cases[] = {
        {RecordingArrayDelegate::Mode::Silent, {1, 2, 3}},
        {RecordingArrayDelegate::Mode::Nil, {1, 2, 3}},
        {RecordingArrayDelegate::Mode::Reverse, {3, 2, 1}},
    };
    for (const Case& c : cases) {
        auto delegate = NS::make<RecordingArrayDelegate>();
        delegate->mode = c.mode;
        auto controller = NS::make<QVArrayController>(content);
        controller->setDelegate(delegate);
        controller->setSortDescriptors(ascending);
        EXPECT_EQ(controller->arrangedObjects(), c.expected) << int(c.mode);
        EXPECT_GE(delegate->arrangeAsks, 1);
    }
}

TEST(QVArrayControllerDelegation, DelegateReplacesSortDescriptors)
{
    auto delegate = NS::make<RecordingArrayDelegate>();
    delegate->replaceSort = true;
    auto controller = NS::make<QVArrayController>(QVariantList{3, 1, 2});
    controller->setDelegate(delegate);
    controller->setSortDescriptors({NS::make<NS::SortDescriptor>(QStringLiteral("self"), true)});
    EXPECT_EQ(delegate->sortAsks, 1);
    ASSERT_EQ(controller->sortDescriptors().size(), 1u);
    EXPECT_FALSE(controller->sortDescriptors().front()->ascending());
    EXPECT_EQ(controller->arrangedObjects(), (QVariantList{3, 2, 1}));
}

class KeyRecorder : public NS::Object {
public:
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap&, void*) override
    {
        heard.append(keyPath);
    }
    QStringList heard;
};

TEST(QVArrayControllerDelegation, EqualSortDescriptorsOnlyRearrange)
{
    auto controller = NS::make<QVArrayController>(QVariantList{3, 1, 2});
    const NS::SortDescriptorList ascending{NS::make<NS::SortDescriptor>(QStringLiteral("self"), true)};
    controller->setSortDescriptors(ascending);
    auto recorder = NS::make<KeyRecorder>();
    controller->addObserver(recorder.get(), QStringLiteral("sortDescriptors"), 0, nullptr);
    controller->addObserver(recorder.get(), QStringLiteral("arrangedObjects"), 0, nullptr);
    controller->setContent(QVariantList{9, 4});
    recorder->heard.clear();
    controller->setSortDescriptors({NS::make<NS::SortDescriptor>(QStringLiteral("self"), true)});
    EXPECT_FALSE(recorder->heard.contains(QStringLiteral("sortDescriptors")));
    EXPECT_TRUE(recorder->heard.contains(QStringLiteral("arrangedObjects")));
    EXPECT_EQ(controller->arrangedObjects(), (QVariantList{4, 9}));
    controller->removeObserver(recorder.get(), QStringLiteral("sortDescriptors"));
    controller->removeObserver(recorder.get(), QStringLiteral("arrangedObjects"));
}

// --- sheet guards ------------------------------------------------------------------------------------------------

class FakeDrag : public NS::DraggingInfo {
public:
    explicit FakeDrag(NS::Window* window, NS::Point at) : m_window(window), m_at(at)
    {
        m_pasteboard = NS::Pasteboard::pasteboardWithUniqueName();
        m_pasteboard->clearContents();
        m_pasteboard->setStringForType(QUrl::fromLocalFile(QStringLiteral("/tmp/dropped.txt")).toString(),
                                       NS::PasteboardTypeFileURL);
    }
    Ref<NS::Pasteboard> draggingPasteboard() const override { return m_pasteboard; }
    NS::View* draggingSource() const override { return nullptr; }
    NS::Point draggingLocation() const override { return m_at; }
    unsigned draggingSourceOperationMask() const override { return NS::DragOperationCopy; }
    Ref<NS::Image> draggedImage() const override { return nullptr; }
    NS::Window* draggingDestinationWindow() const override { return m_window; }
    std::uint64_t modifierFlags() const override { return 0; }

private:
    NS::Window* m_window;
    NS::Point m_at;
    Ref<NS::Pasteboard> m_pasteboard;
};

class DropTable : public NS::TableView {
public:
    using NS::TableView::TableView;
    std::optional<unsigned> validateDropAt(NS::DraggingInfo&, long, NS::TableViewDropOperation) override
    {
        return unsigned(NS::DragOperationCopy);
    }
};

class SheetGuards : public Furniture {
protected:
    void SetUp() override
    {
        Furniture::SetUp();
        QVInstallModalSheetGuards();
        window = makeWindow();
        sheet = NS::make<NS::Window>(NS::makeRect(0, 0, 100, 60), unsigned(NS::WindowStyleMaskTitled));
    }
    void TearDown() override
    {
        if (window->attachedSheet())
            window->endSheet(sheet, 0);
        Furniture::TearDown();
    }
    Ref<NS::Window> window, sheet;
};

TEST_F(SheetGuards, DropsOnTextAndTableViewsRefusedWhileASheetIsAttached)
{
    auto text = NS::make<QVTextView>(NS::makeRect(0, 0, 150, 100));
    text->setEditable(true);
    auto plainText = NS::make<NS::TextView>(NS::makeRect(0, 100, 150, 100));
    auto table = NS::make<DropTable>(NS::makeRect(150, 0, 150, 200));
    window->contentView()->addSubview(text);
    window->contentView()->addSubview(plainText);
    window->contentView()->addSubview(table);
    FakeDrag overText(window.get(), NS::makePoint(10, 10));
    FakeDrag overTable(window.get(), NS::makePoint(200, 10));
    EXPECT_EQ(text->draggingEntered(overText), unsigned(NS::DragOperationCopy));
    EXPECT_EQ(plainText->draggingEntered(overText), unsigned(NS::DragOperationCopy));
    EXPECT_EQ(table->draggingEntered(overTable), unsigned(NS::DragOperationCopy));
    EXPECT_FALSE(QVWindowIsRunningModalSheet(window.get()));

    window->beginSheet(sheet, [](NS::ModalResponse) {});
    ASSERT_TRUE(QVWindowIsRunningModalSheet(window.get()));
    EXPECT_EQ(text->draggingEntered(overText), unsigned(NS::DragOperationNone));
    EXPECT_EQ(text->draggingUpdated(overText), unsigned(NS::DragOperationNone));
    EXPECT_EQ(plainText->draggingUpdated(overText), unsigned(NS::DragOperationNone));
    EXPECT_EQ(table->draggingEntered(overTable), unsigned(NS::DragOperationNone));
    EXPECT_EQ(table->draggingUpdated(overTable), unsigned(NS::DragOperationNone));

    window->endSheet(sheet, 0);
    EXPECT_EQ(table->draggingUpdated(overTable), unsigned(NS::DragOperationCopy));
}

TEST(SheetGuardInstallation, InstalledWhenTheProgramStarts)
{
    // Nothing in this test installs them: the framework did before main().
    const NS::DraggingAnswerHook installed = NS::setTextAndTableDraggingAnswerHook(nullptr);
    NS::setTextAndTableDraggingAnswerHook(installed);
    EXPECT_NE(installed, nullptr);
    const NS::DrawerWindow::SendEventHook drawerHook = NS::DrawerWindow::setSendEventHook(nullptr);
    NS::DrawerWindow::setSendEventHook(drawerHook);
    EXPECT_NE(drawerHook, nullptr);
}

class ClickRecordingView : public NS::View {
public:
    using NS::View::View;
    void mouseDown(const Ref<NS::Event>&) override { ++clicks; }
    int clicks = 0;
};

TEST_F(SheetGuards, DrawerIgnoresEventsWhileItsParentRunsASheet)
{
    auto drawer = NS::make<NS::Drawer>(NS::Size{80, 100});
    auto content = NS::make<ClickRecordingView>(NS::makeRect(0, 0, 80, 200));
    drawer->setContentView(content);
    drawer->setParentWindow(window);
    drawer->open();
    auto drawerWindow = drawer->drawerWindow();
    ASSERT_EQ(drawerWindow->parentWindow(), window.get());
    EXPECT_FALSE(QVWindowIsRunningModalSheet(drawerWindow.get()));

    app->deactivate();
    window->beginSheet(sheet, [](NS::ModalResponse) {});
    EXPECT_TRUE(QVWindowIsRunningModalSheet(drawerWindow.get()));
    app->sendEvent(mouse(NS::EventType::LeftMouseDown, drawerWindow, 10, 10));
    app->sendEvent(mouse(NS::EventType::LeftMouseUp, drawerWindow, 10, 10));
    EXPECT_EQ(content->clicks, 0);
    EXPECT_TRUE(app->isActive()) << "the click brings the application to the front";

    window->endSheet(sheet, 0);
    click(drawerWindow, 10, 10);
    EXPECT_EQ(content->clicks, 1);
    drawer->close();
    EXPECT_FALSE(QVWindowIsRunningModalSheet(drawerWindow.get())) << "a drawer window without a parent never is";
}

// --- QVGradientBackgroundView ---------------------------------------------------------------------------------

TEST(QVGradientBackgroundViewProperties, AngleIsClampedAndChangesRedisplay)
{
    struct Case {
        double set, stored;
    };
    for (const Case& c : {Case{400, 359}, Case{-20, 0}, Case{90, 90}, Case{359, 359}}) {
        auto view = NS::make<QVGradientBackgroundView>(NS::makeRect(0, 0, 10, 10));
        view->setGradientAngle(c.set);
        EXPECT_EQ(view->gradientAngle(), c.stored) << c.set;
    }
    auto view = NS::make<QVGradientBackgroundView>(NS::makeRect(0, 0, 10, 10));
    const auto red = NS::Color::redColor();
    const auto gradient = NS::Gradient::gradientWithStartingColor(red, NS::Color::blueColor());
    const std::vector<std::function<void()>> changes = {
        [&] { view->setBorderColor(red); },
        [&] { view->setBorderShadowColor(red); },
        [&] { view->setTopBorderWidth(2); },
        [&] { view->setBottomBorderWidth(3); },
        [&] { view->setGradientAngle(45); },
        [&] { view->setGradient(gradient); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        view->setNeedsDisplay(false);
        changes[i]();
        EXPECT_TRUE(view->needsDisplay()) << "change " << i;
        view->setNeedsDisplay(false);
        changes[i](); // the same value again
        EXPECT_FALSE(view->needsDisplay()) << "repeat of change " << i;
    }
    view->setNeedsDisplay(false);
    view->setMouseCanMoveWindow(true);
    EXPECT_FALSE(view->needsDisplay());
}

class GradientDrawing : public Furniture {
protected:
    QImage render(const Ref<QVGradientBackgroundView>& view)
    {
        auto rep = view->bitmapImageRepForCachingDisplayInRect(view->bounds());
        view->cacheDisplayInRect(view->bounds(), rep);
        return rep->qimage().convertToFormat(QImage::Format_ARGB32);
    }
};

TEST_F(GradientDrawing, BordersAlongTheEdgesOverTheGradient)
{
    auto view = NS::make<QVGradientBackgroundView>(NS::makeRect(0, 0, 40, 20));
    auto white = NS::Color::whiteColor();
    view->setGradient(NS::Gradient::gradientWithStartingColor(white, white));
    view->setBorderColor(NS::Color::blackColor());
    view->setTopBorderWidth(2);
    view->setBottomBorderWidth(0);
    const QImage pixels = render(view);
    const int h = pixels.height();
    const double scale = double(h) / 20.0;
    // Image rows run from the top: the top two points are black, the bottom row stays white (width 0).
    EXPECT_EQ(qGray(pixels.pixel(pixels.width() / 2, 0)), 0);
    EXPECT_EQ(qGray(pixels.pixel(pixels.width() / 2, int(1.5 * scale))), 0);
    EXPECT_EQ(qGray(pixels.pixel(pixels.width() / 2, int(5 * scale))), 255);
    EXPECT_EQ(qGray(pixels.pixel(pixels.width() / 2, h - 1)), 255) << "a border width of 0 draws no line";
    view->setBottomBorderWidth(1);
    EXPECT_EQ(qGray(render(view).pixel(pixels.width() / 2, h - 1)), 0);
}

TEST_F(GradientDrawing, DraggingMovesTheWindowOnlyWhenAllowed)
{
    for (bool allowed : {false, true}) {
        auto window = makeWindow(200, 100);
        auto view = NS::make<QVGradientBackgroundView>(NS::makeRect(0, 0, 200, 100));
        view->setMouseCanMoveWindow(allowed);
        window->contentView()->addSubview(view);
        const NS::Point start = window->frame().origin;
        view->mouseDown(mouse(NS::EventType::LeftMouseDown, window, 50, 50));
        view->mouseDragged(mouse(NS::EventType::LeftMouseDragged, window, 60, 45));
        view->mouseDragged(mouse(NS::EventType::LeftMouseDragged, window, 60, 45)); // relative to the moved window
        const NS::Point end = window->frame().origin;
        if (allowed) {
            EXPECT_EQ(end.x, start.x + 20);
            EXPECT_EQ(end.y, start.y - 10);
        } else {
            EXPECT_EQ(end, start);
        }
    }
}

} // namespace
