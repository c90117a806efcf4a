// Scroll views with their clip view and scrollers, boxes, progress indicators, image views, the
// pasteboard and the workspace.

#include "AppKitTestSupport.h"
#include "appkit/Box.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/Pasteboard.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/ScrollView.h"
#include "appkit/TextField.h"
#include "appkit/Workspace.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <functional>
#include <utility>

using namespace NS;

namespace {

class Stripes : public View {
public:
    using View::View;
    bool isFlipped() const override { return flipped; }
    void drawRect(const Rect&) override
    {
        for (int i = 0; i * 20 < bounds().size.height; ++i) {
            (i % 2 ? Color::whiteColor() : Color::colorWithSRGBRed(0.8, 0.9, 1, 1))->setFill();
            NSRectFill(makeRect(0, i * 20, bounds().size.width, 20));
        }
    }
    bool flipped = true;
};

class ContainersTest : public fwtest::AppKitTest {};

TEST_F(ContainersTest, ScrollViewScrollsItsDocumentAndReflectsTheScrollers)
{
    for (bool flipped : {true, false}) {
        SCOPED_TRACE(flipped ? "flipped document" : "unflipped document");
        auto scroll = make<ScrollView>(makeRect(0, 0, 215, 100));
        scroll->setHasVerticalScroller(true);
        scroll->setBorderType(BorderType::LineBorder);
        auto doc = make<Stripes>(makeRect(0, 0, 200, 400));
        doc->flipped = flipped;
        scroll->setDocumentView(doc);
        auto clip = scroll->contentView();
        EXPECT_EQ(clip->frame(), makeRect(1, 1, 198, 98));
        EXPECT_EQ(scroll->contentSize(), (Size{198, 98}));
        // It starts at the top of the document.
        EXPECT_DOUBLE_EQ(scroll->verticalScroller()->doubleValue(), 0);
        EXPECT_NEAR(scroll->verticalScroller()->knobProportion(), 98.0 / 400, 1e-9);
        const Rect top = scroll->documentVisibleRect();
        EXPECT_EQ(top.origin.y, flipped ? 0 : 302);

        // Scroll to the very end, beyond: constrained.
        clip->scrollToPoint(makePoint(0, flipped ? 1000 : -1000));
        EXPECT_DOUBLE_EQ(scroll->verticalScroller()->doubleValue(), 1);
        EXPECT_EQ(scroll->documentVisibleRect().origin.y, flipped ? 302 : 0);

        // The scroller drives the clip view.
        scroll->verticalScroller()->setDoubleValue(0.5);
        scroll->verticalScroller()->sendAction(scroll->verticalScroller()->action(), scroll->verticalScroller()->target());
        EXPECT_NEAR(scroll->documentVisibleRect().origin.y, 151, 1e-9);

        // Showing a rect scrolls the least amount; the wheel scrolls towards the start for positive deltas.
        clip->scrollToPoint(makePoint(0, flipped ? 0 : 302));
        EXPECT_TRUE(clip->scrollRectToVisible(makeRect(0, flipped ? 150 : 150, 10, 10)));
        EXPECT_NEAR(scroll->documentVisibleRect().origin.y, flipped ? 62 : 150, 1e-9);
        const double before = scroll->documentVisibleRect().origin.y;
        scroll->scrollWheel(Event::scrollWheelEvent(ZeroPoint, 0, 0, nullptr, 0, 2, false)); // 2 lines up
        EXPECT_NEAR(scroll->documentVisibleRect().origin.y, flipped ? before - 20 : before + 20, 1e-9);

        // A view inside the document finds its scroll view and can be scrolled into view.
        auto row = make<View>(makeRect(0, flipped ? 360 : 0, 100, 40));
        doc->addSubview(row);
        EXPECT_EQ(ScrollView::enclosingScrollView(row.get()), scroll.get());
        EXPECT_EQ(ScrollView::enclosingScrollView(scroll.get()), nullptr);
        EXPECT_TRUE(ScrollView::scrollRectToVisible(row.get(), row->bounds()));
        EXPECT_TRUE(NSContainsRect(scroll->documentVisibleRect(), row->frame()))
            << NSStringFromRect(scroll->documentVisibleRect()).toStdString() << " " << NSStringFromRect(clip->bounds()).toStdString();
        row->removeFromSuperview();

        // A document that shrinks keeps the position valid; autohiding hides an unneeded scroller.
        doc->setFrameSize(Size{200, 50});
        EXPECT_DOUBLE_EQ(scroll->verticalScroller()->knobProportion(), 1);
        scroll->setAutohidesScrollers(true);
        EXPECT_TRUE(scroll->verticalScroller()->isHidden());
        EXPECT_EQ(clip->frame().size.width, 213);
    }
}

TEST_F(ContainersTest, ScrollViewPartsFollowEveryWayOfResizing)
{
    auto parent = make<View>(makeRect(0, 0, 300, 200));
    auto scroll = make<ScrollView>(makeRect(0, 0, 215, 100));
    parent->addSubview(scroll);
    scroll->setHasVerticalScroller(true);
    scroll->setDocumentView(make<Stripes>(makeRect(0, 0, 200, 400)));
    scroll->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    const auto expectTiled = [&](Size size) {
        EXPECT_EQ(scroll->contentView()->frame().size, (Size{size.width - 15, size.height}));
        EXPECT_EQ(scroll->verticalScroller()->frame().size.height, size.height);
        EXPECT_EQ(NSMaxX(scroll->verticalScroller()->frame()), size.width);
    };
    scroll->setFrameSize(Size{250, 120});
    expectTiled(Size{250, 120});
    scroll->setFrame(makeRect(5, 5, 180, 90)); // the whole frame at once
    expectTiled(Size{180, 90});
    parent->setFrameSize(Size{320, 210}); // autoresizing sets the frame
    expectTiled(Size{200, 100});
}

// Overlay scrollers lie over the content out of sight until a flash or a scroll shows those with something
// to scroll; they stay a while and then fade out. A new flash starts the while again; legacy scrollers always
// show.
TEST_F(ContainersTest, OverlayScrollersShowWhenFlashedOrScrolledAndFadeOut)
{
    auto scroll = make<ScrollView>(makeRect(0, 0, 215, 100));
    scroll->setHasVerticalScroller(true);
    scroll->setHasHorizontalScroller(true);
    scroll->setDocumentView(make<Stripes>(makeRect(0, 0, 200, 400))); // taller than shown, never wider
    const auto vertical = scroll->verticalScroller(), horizontal = scroll->horizontalScroller();
    const auto alphas = [&] { return std::make_pair(vertical->alphaValue(), horizontal->alphaValue()); };
    const auto shown = std::make_pair(1.0, 0.0), resting = std::make_pair(0.0, 0.0), legacy = std::make_pair(1.0, 1.0);
    const double show = ScrollView::OverlayScrollerShowTime, fade = ScrollView::OverlayScrollerFadeTime;

    scroll->flashScrollers();
    NS::Clock::advance(show + fade);
    EXPECT_EQ(alphas(), legacy);

    scroll->setScrollerStyle(ScrollerStyle::Overlay);
    EXPECT_EQ(alphas(), resting);
    EXPECT_EQ(scroll->contentView()->frame().size.width, 215) << "overlay scrollers take no room";
    scroll->flashScrollers();
    EXPECT_EQ(alphas(), shown) << "only the scroller with something to scroll shows";
    NS::Clock::advance(show - 0.1);
    EXPECT_EQ(alphas(), shown);
    scroll->flashScrollers(); // starts the while again
    NS::Clock::advance(show - 0.1);
    EXPECT_EQ(alphas(), shown);
    NS::Clock::advance(0.1 + fade / 2);
    EXPECT_GT(vertical->alphaValue(), 0.0);
    EXPECT_LT(vertical->alphaValue(), 1.0);
    NS::Clock::advance(fade);
    EXPECT_EQ(alphas(), resting);

    // The wheel and the scroller's own knob scroll and show it the same way.
    const struct {
        const char* how;
        std::function<void()> scroll;
    } scrolls[] = {
        {"wheel", [&] { scroll->scrollWheel(Event::scrollWheelEvent(ZeroPoint, 0, 0, nullptr, 0, -2, false)); }},
        {"knob", [&] {
             vertical->setDoubleValue(0.8);
             vertical->sendAction(vertical->action(), vertical->target());
         }},
    };
    for (const auto& s : scrolls) {
        SCOPED_TRACE(s.how);
        const double before = scroll->documentVisibleRect().origin.y;
        s.scroll();
        EXPECT_GT(scroll->documentVisibleRect().origin.y, before);
        EXPECT_EQ(alphas(), shown);
        NS::Clock::advance(show + fade);
        EXPECT_EQ(alphas(), resting);
    }

    // Mid-fade back to legacy scrollers: they show at once and stay.
    scroll->flashScrollers();
    NS::Clock::advance(show + fade / 2);
    scroll->setScrollerStyle(ScrollerStyle::Legacy);
    EXPECT_EQ(alphas(), legacy);
    NS::Clock::advance(show + fade);
    EXPECT_EQ(alphas(), legacy);

    // A document that fits shows no scroller when flashed.
    scroll->setScrollerStyle(ScrollerStyle::Overlay);
    scroll->documentView()->setFrameSize(Size{200, 50});
    scroll->flashScrollers();
    EXPECT_EQ(alphas(), resting);
}

TEST_F(ContainersTest, ProgressIndicatorValuesAndAnimationOnTheVirtualClock)
{
    auto bar = make<ProgressIndicator>(makeRect(0, 0, 200, 20));
    bar->setIndeterminate(false);
    bar->setMinValue(10);
    bar->setMaxValue(20);
    bar->setDoubleValue(15);
    EXPECT_DOUBLE_EQ(bar->fraction(), 0.5);
    bar->incrementBy(100);
    EXPECT_DOUBLE_EQ(bar->doubleValue(), 20);
    bar->setDoubleValue(std::nan(""));
    EXPECT_DOUBLE_EQ(bar->doubleValue(), 20);

    auto spinner = make<ProgressIndicator>(makeRect(0, 0, 32, 32));
    spinner->setStyle(ProgressIndicatorStyle::Spinning);
    spinner->startAnimation(nullptr);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_DOUBLE_EQ(spinner->animationPhase(), 0);
    spinner->displayIfNeeded();
    NS::Clock::advance(0.25);
    EXPECT_NEAR(spinner->animationPhase(), 0.25, 1e-9);
    spinner->stopAnimation(nullptr);
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_DOUBLE_EQ(spinner->animationPhase(), 0);
}

TEST_F(ContainersTest, WindowWithBoxProgressScrollAndImageRenders)
{
    auto window = make<Window>(makeRect(0, 0, 360, 220), WindowStyleMaskTitled);
    window->setTitle(QStringLiteral("Containers"));
    auto content = window->contentView();
    auto box = make<Box>(makeRect(10, 110, 160, 100));
    box->setTitle(QStringLiteral("Network"));
    auto label = TextField::labelWithString(QStringLiteral("Inside the box"));
    label->setFrameOrigin(makePoint(5, 40));
    box->contentView()->addSubview(label);
    content->addSubview(box);
    auto bar = make<ProgressIndicator>(makeRect(10, 80, 160, 20));
    bar->setIndeterminate(false);
    bar->setDoubleValue(60);
    content->addSubview(bar);
    auto scroll = make<ScrollView>(makeRect(190, 10, 160, 200));
    scroll->setHasVerticalScroller(true);
    scroll->setBorderType(BorderType::BezelBorder);
    scroll->setDocumentView(make<Stripes>(makeRect(0, 0, 143, 600)));
    content->addSubview(scroll);
    auto separator = make<Box>(makeRect(10, 70, 160, 1));
    separator->setBoxType(BoxType::Separator);
    content->addSubview(separator);
    QImage pixels(16, 16, QImage::Format_ARGB32);
    pixels.fill(QColor(0xd0, 0x40, 0x40));
    auto image = make<Image>(Size{16, 16});
    image->addRepresentation(make<BitmapImageRep>(pixels));
    auto imageView = ImageView::imageViewWithImage(image);
    imageView->setFrame(makeRect(10, 10, 48, 48));
    imageView->setImageScaling(ImageScaling::ProportionallyUpOrDown);
    content->addSubview(imageView);
    ASSERT_TRUE(window->writePNG(outputDir() + QStringLiteral("/containers.png")));
    const QImage out = window->renderImage();
    const double s = window->backingScaleFactor();
    const double h = window->frame().size.height;
    auto at = [&](double x, double y) { return out.pixelColor(int(x * s), int((h - y) * s)); };
    EXPECT_EQ(at(34, 34), QColor(0xd0, 0x40, 0x40)); // the image scaled up to 48 points
    EXPECT_EQ(at(200, 205).rgb(), QColor::fromRgbF(0.8f, 0.9f, 1.0f).rgb()); // the first stripe at the top
}

TEST_F(ContainersTest, NamedPasteboardsKeepDeclaredTypes)
{
    auto pb = Pasteboard::pasteboardWithName(QStringLiteral("test-named"));
    EXPECT_EQ(Pasteboard::pasteboardWithName(QStringLiteral("test-named")), pb);
    const long count = pb->declareTypes({StringPboardType, QStringLiteral("io.example.ids")}, nullptr);
    EXPECT_TRUE(pb->setStringForType(QStringLiteral("hello"), PasteboardTypeString));
    const QVariantList ids{1, 2, 3};
    EXPECT_TRUE(pb->setPropertyListForType(ids, QStringLiteral("io.example.ids")));
    EXPECT_FALSE(pb->setStringForType(QStringLiteral("x"), QStringLiteral("undeclared")));
    EXPECT_FALSE(pb->setPropertyListForType(wrap(make<Object>()), QStringLiteral("io.example.ids")));
    EXPECT_EQ(pb->changeCount(), count);
    EXPECT_EQ(pb->stringForType(StringPboardType), "hello");
    EXPECT_EQ(pb->propertyListForType(QStringLiteral("io.example.ids")).toList().size(), 3);
    EXPECT_EQ(pb->availableTypeFromArray({QStringLiteral("nope"), QStringLiteral("io.example.ids")}), "io.example.ids");
    EXPECT_TRUE(pb->stringForType(QStringLiteral("nope")).isNull());
    EXPECT_GT(pb->clearContents(), count);
    EXPECT_TRUE(pb->types().isEmpty());

    // The general pasteboard goes through the Qt clipboard: plain text reaches other programs.
    auto general = Pasteboard::generalPasteboard();
    general->declareTypes({PasteboardTypeString, QStringLiteral("io.example.ids")}, nullptr);
    general->setStringForType(QStringLiteral("/usr/bin/curl"), PasteboardTypeString);
    general->setPropertyListForType(ids, QStringLiteral("io.example.ids"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/usr/bin/curl");
    EXPECT_EQ(general->propertyListForType(QStringLiteral("io.example.ids")).toList().size(), 3);
    const long before = general->changeCount();
    QGuiApplication::clipboard()->setText(QStringLiteral("from elsewhere"));
    EXPECT_GT(general->changeCount(), before);
    EXPECT_EQ(general->stringForType(PasteboardTypeString), "from elsewhere");
    EXPECT_FALSE(general->types().contains(QStringLiteral("io.example.ids")));
}

TEST_F(ContainersTest, WorkspaceRecordsOpenRequestsInTests)
{
    ScriptedResponder script;
    auto ws = Workspace::sharedWorkspace();
    EXPECT_TRUE(ws->openURL(QUrl(QStringLiteral("https://example.com/help"))));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("report.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(ws->openFile(file));
    EXPECT_FALSE(ws->openFile(dir.filePath(QStringLiteral("missing.txt"))));
    script.enqueue(ScriptedResponder::Answer::cancel());
    EXPECT_FALSE(ws->selectFile(file, QString())); // the script refused
    ASSERT_EQ(script.records().size(), 3u);
    EXPECT_EQ(script.records()[0].request.kind, ScriptedResponder::Kind::OpenURL);
    EXPECT_EQ(script.records()[0].request.url, "https://example.com/help");
    EXPECT_EQ(script.records()[1].request.url, QUrl::fromLocalFile(file).toString());
    EXPECT_EQ(script.records()[2].request.url, QUrl::fromLocalFile(dir.path()).toString());
    auto icon = ws->iconForFile(file);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), (Size{32, 32}));
    EXPECT_TRUE(icon->isValid());
}

} // namespace
