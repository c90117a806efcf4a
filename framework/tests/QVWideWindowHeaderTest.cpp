// Wide window header: the window buttons centred on a band at the window's top edge after every move and
// resize and left in the title bar above a band below it, the title's active
// and inactive looks following key, sheet and activation changes, minimising on double click only when the
// global preference asks for it, and the band's colours in rendered pixels.

#include "QVWideWindowHeader.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextField.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"

#include <QImage>

using NS::Ref;

namespace {

class RecordingView : public NS::View {
public:
    using NS::View::View;
    void mouseDown(const Ref<NS::Event>&) override { ++mouseDowns; }
    void viewWillStartLiveResize() override { events.push_back("start"); }
    void viewDidEndLiveResize() override { events.push_back("end"); }
    int mouseDowns = 0;
    std::vector<std::string> events;
};

class WideWindowHeader : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 300, 200), unsigned(NS::WindowStyleMaskTitled));
        content = NS::make<RecordingView>(NS::makeRect(0, 0, 300, 200));
        window->setContentView(content);
        // The band reaches up to the window's top edge, over the row of the title bar.
        header = NS::make<QVWideWindowHeader>(NS::makeRect(0, 160, 300, 62));
        title = NS::TextField::labelWithString(QStringLiteral("Rules"));
        title->setAlignment(NS::TextAlignment::Center);
        header->setTitleTextField(title);
    }
    void TearDown() override
    {
        NS::UserDefaults::standardUserDefaults()->removePersistentDomainForName(NS::GlobalDomain);
        AppKitTest::TearDown();
    }
    // The y every window button should have: centred on the header's band, in window coordinates.
    double centredY(const Ref<NS::View>& button) const
    {
        return window->frame().size.height - header->bounds().size.height / 2 - button->frame().size.height / 2;
    }
    void expectButtonsCentred()
    {
        for (const auto which : {NS::WindowButton::Close, NS::WindowButton::Miniaturize, NS::WindowButton::Zoom}) {
            const auto button = window->standardWindowButton(which);
            ASSERT_TRUE(button);
            EXPECT_DOUBLE_EQ(button->frame().origin.y, centredY(button)) << int(which);
        }
    }
    Ref<NS::Window> window;
    Ref<RecordingView> content;
    Ref<QVWideWindowHeader> header;
    Ref<NS::TextField> title;
};

TEST_F(WideWindowHeader, ButtonsAreCentredOnTheBandAndFollowResizes)
{
    const auto close = window->standardWindowButton(NS::WindowButton::Close);
    const NS::Rect before = close->frame();
    content->addSubview(header);
    expectButtonsCentred();
    EXPECT_EQ(close->frame().origin.x, before.origin.x);
    EXPECT_EQ(close->frame().size, before.size);
    // The superview is asked to lay itself out again.
    EXPECT_EQ(content->events, (std::vector<std::string>{"start", "end", "start", "end"}));

    // A taller header and a resize notification: the buttons move to the new centre.
    header->setFrame(NS::makeRect(0, 140, 300, 82));
    NS::NotificationCenter::defaultCenter().post(NS::WindowDidResizeNotification, window.get());
    expectButtonsCentred();
    header->setFrame(NS::makeRect(0, 150, 300, 72));
    NS::NotificationCenter::defaultCenter().post(NS::WindowDidMoveNotification, window.get());
    expectButtonsCentred();

    // Out of the window it stops following: a later notification moves nothing.
    header->removeFromSuperview();
    close->setFrameOrigin(NS::makePoint(before.origin.x, 3));
    NS::NotificationCenter::defaultCenter().post(NS::WindowDidResizeNotification, window.get());
    EXPECT_EQ(close->frame().origin.y, 3);
}

// A band at the top of the content, below the window's own title bar (and menu bar), leaves the buttons in
// that title bar, also after a resize.
TEST_F(WideWindowHeader, ABandBelowTheTitleBarLeavesTheButtonsThere)
{
    const auto close = window->standardWindowButton(NS::WindowButton::Close);
    ASSERT_TRUE(close);
    const NS::Rect before = close->frame();
    ASSERT_GE(before.origin.y, content->frame().size.height) << "the button starts in the title bar";
    const double gapToTheTop = window->frame().size.height - NS::NSMaxY(before);
    header->setFrame(NS::makeRect(0, 160, 300, 40));
    content->addSubview(header);
    EXPECT_EQ(close->frame(), before);
    window->setContentSize(NS::Size{320, 240});
    header->setFrame(NS::makeRect(0, 200, 320, 40));
    NS::NotificationCenter::defaultCenter().post(NS::WindowDidResizeNotification, window.get());
    EXPECT_EQ(close->frame().origin.x, before.origin.x);
    EXPECT_GE(close->frame().origin.y, NS::NSMaxY(header->frame())) << "above the band, in the title bar";
    EXPECT_NEAR(window->frame().size.height - NS::NSMaxY(close->frame()), gapToTheTop, 0.5)
        << "as far below the window's top edge as before";
}

TEST_F(WideWindowHeader, TitleLooksActiveOnlyWhileTheAppIsActiveAndTheWindowKey)
{
    app->activateIgnoringOtherApps(true);
    window->makeKeyAndOrderFront(nullptr);
    content->addSubview(header);
    ASSERT_TRUE(window->isKeyWindow());
    EXPECT_TRUE(header->titleLooksActive());
    EXPECT_TRUE(header->drawsActive());
    auto attributes = header->titleAttributes();
    EXPECT_TRUE(NS::unwrap<NS::Color>(attributes.value(NS::ForegroundColorAttributeName))->isEqual(NS::Color::windowFrameTextColor().get()));
    const auto shadow = NS::unwrap<NS::Shadow>(attributes.value(NS::ShadowAttributeName));
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->shadowOffset(), (NS::Size{0, -1}));
    EXPECT_EQ(shadow->shadowBlurRadius(), 1);
    EXPECT_DOUBLE_EQ(shadow->shadowColor()->alphaComponent(), 0.86);
    EXPECT_TRUE(title->textColor()->isEqual(NS::Color::windowFrameTextColor().get()));
    EXPECT_EQ(title->stringValue(), QStringLiteral("Rules"));
    EXPECT_EQ(title->font()->pointSize(), NS::Font::systemFontSize());

    // Another window takes the keys: the resign-key notification restyles the title.
    auto other = NS::make<NS::Window>(NS::makeRect(0, 0, 100, 100), unsigned(NS::WindowStyleMaskTitled));
    other->makeKeyAndOrderFront(nullptr);
    ASSERT_FALSE(window->isKeyWindow());
    EXPECT_FALSE(header->titleLooksActive());
    attributes = header->titleAttributes();
    EXPECT_TRUE(NS::unwrap<NS::Color>(attributes.value(NS::ForegroundColorAttributeName))->isEqual(NS::Color::disabledControlTextColor().get()));
    EXPECT_FALSE(attributes.contains(NS::ShadowAttributeName));
    EXPECT_TRUE(title->textColor()->isEqual(NS::Color::disabledControlTextColor().get()));

    // Key again, then the application resigns: inactive although the window stays key.
    window->makeKeyAndOrderFront(nullptr);
    EXPECT_TRUE(header->titleLooksActive());
    app->deactivate();
    EXPECT_FALSE(header->titleLooksActive());
    EXPECT_TRUE(NS::unwrap<NS::Color>(header->titleAttributes().value(NS::ForegroundColorAttributeName))
                    ->isEqual(NS::Color::disabledControlTextColor().get()));
    app->activateIgnoringOtherApps(true);
    EXPECT_TRUE(header->titleLooksActive());

    // The window's sheet holding the keys keeps the title active.
    auto sheet = NS::make<NS::Window>(NS::makeRect(0, 0, 100, 50), unsigned(NS::WindowStyleMaskTitled));
    window->beginSheet(sheet, nullptr);
    sheet->makeKeyAndOrderFront(nullptr);
    ASSERT_FALSE(window->isKeyWindow());
    EXPECT_TRUE(header->titleLooksActive());
    window->endSheet(sheet);
    other->makeKeyAndOrderFront(nullptr);
    EXPECT_FALSE(header->titleLooksActive());
}

TEST_F(WideWindowHeader, WorksWithoutATitleField)
{
    header->setTitleTextField(nullptr);
    content->addSubview(header);
    expectButtonsCentred();
    header->requestDisplayUpdateAndUpdateTitle();
    EXPECT_TRUE(header->titleAttributes().isEmpty());
    auto rep = header->bitmapImageRepForCachingDisplayInRect(header->bounds());
    header->cacheDisplayInRect(header->bounds(), rep);
    EXPECT_GT(qAlpha(rep->qimage().pixel(150, 20)), 0);
}

TEST_F(WideWindowHeader, DoubleClickMinimisesOnlyWhenThePreferenceAsks)
{
    content->addSubview(header);
    auto defaults = NS::UserDefaults::standardUserDefaults();
    struct Case {
        QVariant preference;
        int clicks;
        bool minimises;
    } cases[] = {
        {true, 2, true},
        {false, 2, false},
        {QVariant(), 2, false},
        {true, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preference.toString().toStdString() << " clicks " << c.clicks);
        if (window->isMiniaturized())
            window->deminiaturize(nullptr);
        QVariantMap global;
        if (c.preference.isValid())
            global.insert(QStringLiteral("AppleMiniaturizeOnDoubleClick"), c.preference);
        ASSERT_TRUE(defaults->setPersistentDomain(global, NS::GlobalDomain));
        const int before = content->mouseDowns;
        header->mouseDown(mouse(NS::EventType::LeftMouseDown, window, 150, 180, c.clicks));
        EXPECT_EQ(window->isMiniaturized(), c.minimises);
        // Every click that does not minimise reaches the inherited handling (the responder chain).
        EXPECT_EQ(content->mouseDowns - before, c.minimises ? 0 : 1);
    }
}

TEST_F(WideWindowHeader, BandColoursFollowTheWindowState)
{
    content->addSubview(header);
    const auto render = [&] {
        auto rep = header->bitmapImageRepForCachingDisplayInRect(header->bounds());
        header->cacheDisplayInRect(header->bounds(), rep);
        return rep->qimage().convertToFormat(QImage::Format_ARGB32);
    };
    struct Case {
        bool key;
        int bottomLine, top, bottom; // grey levels: the line, the gradient's top and bottom
    } cases[] = {
        {true, 102, 227, 176},
        {false, 153, 237, 227},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        if (c.key)
            window->makeKeyAndOrderFront(nullptr);
        else
            app->setKeyWindow(nullptr), app->setMainWindow(nullptr);
        ASSERT_EQ(header->drawsActive(), c.key);
        const QImage pixels = render();
        const int h = pixels.height();
        EXPECT_NEAR(qRed(pixels.pixel(150, h - 1)), c.bottomLine, 2);
        EXPECT_NEAR(qRed(pixels.pixel(150, 0)), c.top, 3);
        EXPECT_NEAR(qRed(pixels.pixel(150, h - 2)), c.bottom, 3);
        // Rounded top corners, square bottom corners.
        EXPECT_LT(qAlpha(pixels.pixel(0, 0)), 128);
        EXPECT_EQ(qAlpha(pixels.pixel(0, h - 2)), 255);
    }
}

} // namespace
