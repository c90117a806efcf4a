// The two cells of the networks list: the current-network mark, which switches to its white variant only
// in a highlighted row of the focused list in the key window (drawn one point higher, at the normal image's
// size), and the map button, a capsule of three images under its title. Drawing is checked at key pixels
// of small renders and against a reference render.
#include "FWCNetworkHighlightImageCell.h"
#include "FWCNetworkListButtonCell.h"

#include "testsupport/ReferenceImage.h"

#include "appkit/Application.h"
#include "appkit/GraphicsContext.h"
#include "appkit/tests/DrawingTestSupport.h"
#include "appkit/Image.h"
#include "appkit/View.h"
#include "appkit/Window.h"

#include <QImage>
#include <QPainter>

#include <functional>
#include <gtest/gtest.h>

namespace {

class FlippedView : public NS::View {
public:
    using NS::View::View;
    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() override { return true; }
};


using fwtest::NamedImages;
using fwtest::renderFlipped;

class NetworkListCells : public ::testing::Test {
protected:
    static void SetUpTestSuite() { NS::Application::sharedApplication(); }
    void SetUp() override
    {
        window = NS::make<NS::Window>(NS::Rect{{0, 0}, {120, 60}}, NS::WindowStyleMaskTitled);
        list = std::make_shared<FlippedView>(NS::Rect{{0, 0}, {120, 60}});
        other = std::make_shared<FlippedView>(NS::Rect{{0, 0}, {10, 10}});
        window->contentView()->addSubview(list);
        window->contentView()->addSubview(other);
    }
    void TearDown() override { NS::Application::sharedApplication()->setKeyWindow(nullptr); }
    NS::Ref<NS::Window> window;
    std::shared_ptr<FlippedView> list, other;
    NamedImages images;
};

TEST_F(NetworkListCells, TheMarkTurnsWhiteOnlyInAHighlightedRowOfTheFocusedListInTheKeyWindow)
{
    auto mark = images.add(QStringLiteral("fwctest-mark"), Qt::red, 8, 8);
    images.add(QStringLiteral("fwctest-markH"), Qt::blue, 16, 16); // a larger variant is drawn at the mark's size
    auto plain = images.add(QStringLiteral("fwctest-plain"), Qt::green, 8, 8);
    auto unnamed = images.add(QString(), Qt::yellow, 8, 8);
    struct Case {
        const char* name;
        NS::Ref<NS::Image> image;
        bool highlighted, key, listFocused;
        QColor expected;
    };
    const Case cases[] = {
        {"highlighted, key, focused: H variant", mark, true, true, true, Qt::blue},
        {"not highlighted", mark, false, true, true, Qt::red},
        {"window not key", mark, true, false, true, Qt::red},
        {"another view focused", mark, true, true, false, Qt::red},
        {"no H variant", plain, true, true, true, Qt::green},
        {"unnamed image", unnamed, true, true, true, Qt::yellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NS::Application::sharedApplication()->setKeyWindow(c.key ? window.get() : nullptr);
        window->makeFirstResponder(c.listFocused ? NS::Ref<NS::Responder>(list) : NS::Ref<NS::Responder>(other));
        auto cell = NS::make<FWCNetworkHighlightImageCell>(c.image);
        cell->setHighlighted(c.highlighted);
        const QImage out = renderFlipped(40, 40, [&] { cell->drawWithFrame(NS::Rect{{10, 10}, {8, 8}}, list.get()); });
        EXPECT_EQ(out.pixelColor(10, 9), c.expected) << "moved up by one point";
        EXPECT_EQ(out.pixelColor(17, 16), c.expected);
        EXPECT_EQ(out.pixelColor(12, 17), QColor(Qt::white)) << "the row below the moved frame stays empty";
        EXPECT_EQ(out.pixelColor(18, 12), QColor(Qt::white)) << "drawn at the mark's size";
    }
}

class MapButton : public NetworkListCells {
protected:
    void SetUp() override
    {
        NetworkListCells::SetUp();
        images.add(QStringLiteral("MapButtonLeft"), Qt::red, 4, 10);
        images.add(QStringLiteral("MapButtonMiddle"), Qt::green, 2, 10);
        images.add(QStringLiteral("MapButtonRight"), Qt::blue, 5, 10);
        images.add(QStringLiteral("MapButtonLeftH"), Qt::darkRed, 4, 10);
        images.add(QStringLiteral("MapButtonMiddleH"), Qt::darkGreen, 2, 10);
        images.add(QStringLiteral("MapButtonRightH"), Qt::darkBlue, 5, 10);
    }
};

TEST_F(MapButton, CapsKeepTheirWidthsAndTheMiddleStretchesOverTheFrame)
{
    auto cell = NS::make<FWCNetworkListButtonCell>();
    cell->setBordered(false);
    cell->setTitle(QString());
    struct Case {
        bool highlighted;
        QColor left, middle, right;
    };
    const Case cases[] = {{false, Qt::red, Qt::green, Qt::blue}, {true, Qt::darkRed, Qt::darkGreen, Qt::darkBlue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.highlighted ? "pressed" : "normal");
        cell->setHighlighted(c.highlighted);
        const QImage out = renderFlipped(60, 30, [&] { cell->drawWithFrame(NS::Rect{{10, 5}, {40, 20}}, list.get()); });
        // Frame x 10..49, y 5..24: left cap 10..13, right cap 45..49, middle 14..44, all the frame's height.
        EXPECT_EQ(out.pixelColor(10, 5), c.left);
        EXPECT_EQ(out.pixelColor(13, 24), c.left);
        EXPECT_EQ(out.pixelColor(14, 15), c.middle);
        EXPECT_EQ(out.pixelColor(44, 15), c.middle);
        EXPECT_EQ(out.pixelColor(45, 5), c.right);
        EXPECT_EQ(out.pixelColor(49, 24), c.right);
        for (const auto& [x, y] : {std::pair{9, 15}, std::pair{50, 15}, std::pair{30, 4}, std::pair{30, 25}})
            EXPECT_EQ(out.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
    }
}

TEST_F(MapButton, ANarrowFrameShrinksTheCapsAndDrawsNoMiddle)
{
    auto cell = NS::make<FWCNetworkListButtonCell>();
    cell->setTitle(QString());
    const QImage out = renderFlipped(20, 20, [&] { cell->drawWithFrame(NS::Rect{{0, 0}, {6, 10}}, list.get()); });
    // Caps of 4 and 5 in 6 points: 2.67 and 3.33.
    EXPECT_EQ(out.pixelColor(1, 5), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(4, 5), QColor(Qt::blue));
    EXPECT_EQ(out.pixelColor(7, 5), QColor(Qt::white));
}

TEST_F(NetworkListCells, TheMapButtonsTitleSitsOnTheCapsuleAsItsReference)
{
    // Greys like the capsule's: the title must stay readable on it.
    images.add(QStringLiteral("MapButtonLeft"), QColor(200, 200, 200), 4, 18);
    images.add(QStringLiteral("MapButtonMiddle"), QColor(220, 220, 220), 2, 18);
    images.add(QStringLiteral("MapButtonRight"), QColor(200, 200, 200), 4, 18);
    auto cell = NS::make<FWCNetworkListButtonCell>();
    cell->setBordered(false);
    cell->setTitle(QStringLiteral("Map"));
    const QImage out = renderFlipped(64, 24, [&] { cell->drawWithFrame(NS::Rect{{2, 3}, {60, 18}}, list.get()); });
    EXPECT_TRUE(fwtest::matchesReferenceImage(out, QStringLiteral("network-list-map-button"), 24, 0.03));
}

} // namespace
