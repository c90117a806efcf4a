// Small controls and cells: the pie-progress cell's slices, the coloured label's geometry and text colours,
// the menu button's pop-up, arrow keys on the pop-up button, labels that stay out of the key loop and grey
// out, the click-through text view, a nib overlay adopted by an image view, the divider and rounded panel
// drawings, and the backing-properties notification.

#include "QVBackgroundImageView.h"
#include "QVBackingPropertiesChangeNotifyingView.h"
#include "QVCircleSegmentCell.h"
#include "QVClickThroughTextView.h"
#include "QVColorLabelCell.h"
#include "QVDividerBox.h"
#include "QVLabelMatrix.h"
#include "QVLabelTextField.h"
#include "QVMenuButton.h"
#include "QVNonSmoothedTextField.h"
#include "QVPopUpButton.h"
#include "QVRoundedRectView.h"
#include "QVShadowBorderScrollView.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/Color.h"
#include "appkit/Cursor.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/ImageCell.h"
#include "appkit/KeyCodes.h"
#include "appkit/LayoutManager.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Nib.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextFieldCell.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/AttributedString.h"
#include "foundation/NotificationCenter.h"

#include <QAccessible>
#include <QImage>
#include <QWidget>
#include <cmath>

using NS::Ref;

namespace {

class Content : public NS::View {
public:
    using NS::View::View;
    NS::ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"changed:")
            return [this](const NS::ObjectRef& sender) { senders.push_back(sender); };
        return NS::View::actionHandler(action);
    }
    void mouseDown(const Ref<NS::Event>& event) override { mouseDowns.push_back(event); }
    bool acceptsFirstResponder() override { return true; }
    std::vector<NS::ObjectRef> senders;
    std::vector<Ref<NS::Event>> mouseDowns;
};

class SmallControls : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(100, 100, 400, 300), unsigned(NS::WindowStyleMaskTitled));
        content = NS::make<Content>(NS::makeRect(0, 0, 400, 300));
        window->setContentView(content);
        window->makeKeyAndOrderFront(nullptr);
        // Actions without a target go up the responder chain from here.
        window->makeFirstResponder(content);
    }
    Ref<NS::Window> window;
    Ref<Content> content;
};

QImage pixelsOf(const Ref<NS::Image>& image) { return image->renderedImage(1).convertToFormat(QImage::Format_ARGB32); }

// Pixels of a view at the window's scale, rows from the top.
QImage render(NS::View& view)
{
    auto rep = view.bitmapImageRepForCachingDisplayInRect(view.bounds());
    view.cacheDisplayInRect(view.bounds(), rep);
    return rep->qimage().convertToFormat(QImage::Format_ARGB32);
}

// Runs `draw` on a y-up 100 × 100 bitmap context.
void withContext(const std::function<void()>& draw)
{
    QImage pixels(100, 100, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    auto rep = NS::make<NS::BitmapImageRep>(pixels, NS::Size{100, 100});
    auto context = NS::GraphicsContext::graphicsContextWithBitmapImageRep(rep);
    NS::GraphicsContext::Scope scope(context.get());
    draw();
}

TEST_F(SmallControls, CircleSegmentSlicesRunClockwiseFromTwelve)
{
    const auto white = NS::Color::colorWithCalibratedWhite(1, 1);
    // Points (y up, 20 × 20 image of radius 10) inside the ring, one per quadrant.
    const QPoint upperRight(14, 20 - 15), lowerRight(14, 20 - 5), lowerLeft(5, 20 - 5), upperLeft(5, 20 - 15);
    struct Case {
        double fraction;
        bool ur, lr, ll, ul;
    } cases[] = {
        {0.25, true, false, false, false},
        {0.5, true, true, false, false},
        {0.75, true, true, true, false},
        {1.0, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        const auto image = QVCircleSegmentCell::imageWithColor(white, 10, c.fraction);
        EXPECT_EQ(image->size(), (NS::Size{20, 20}));
        const QImage pixels = pixelsOf(image);
        EXPECT_EQ(qAlpha(pixels.pixel(upperRight)) > 200, c.ur);
        EXPECT_EQ(qAlpha(pixels.pixel(lowerRight)) > 200, c.lr);
        EXPECT_EQ(qAlpha(pixels.pixel(lowerLeft)) > 200, c.ll);
        EXPECT_EQ(qAlpha(pixels.pixel(upperLeft)) > 200, c.ul);
        // The ring is always there.
        EXPECT_GT(qAlpha(pixels.pixel(0, 10)), 100);
        EXPECT_GT(qAlpha(pixels.pixel(10, 0)), 100);
    }
}

TEST_F(SmallControls, CircleSegmentCellDrawsTheClampedValue)
{
    auto cell = NS::make<QVCircleSegmentCell>();
    const NS::Rect frame = NS::makeRect(0, 0, 30, 15);
    struct Case {
        double value;
        bool dark;
        bool hasImage;
        int grey;
        bool fullDisc;
    } cases[] = {
        {-0.5, false, false, 0, false},
        {0, false, false, 0, false},
        {std::nan(""), false, false, 0, false},
        {0.25, false, true, 148, false},
        {0.25, true, true, 255, false},
        {3, false, true, 148, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " dark " << c.dark);
        cell->setDoubleValue(c.value);
        cell->setBackgroundStyle(c.dark ? NS::BackgroundStyle::Dark : NS::BackgroundStyle::Light);
        withContext([&] { cell->drawWithFrame(frame, nullptr); });
        const auto image = QVCircleSegmentCell::sharedImageCell().image();
        ASSERT_EQ(bool(image), c.hasImage);
        if (!image)
            continue;
        // Radius = height × 6 / 15.
        EXPECT_EQ(image->size(), (NS::Size{12, 12}));
        const QImage pixels = pixelsOf(image);
        EXPECT_EQ(qRed(pixels.pixel(8, 3)), c.grey); // upper right, in the slice
        EXPECT_EQ(qAlpha(pixels.pixel(3, 8)) > 200, c.fullDisc);
    }
}

Ref<QVColorLabelCell> labelCell(const QString& text, long mode)
{
    auto cell = NS::make<QVColorLabelCell>(text);
    cell->setDrawingMode(mode);
    cell->setHorizontalStringPaddingFactor(0.5); // 10 points in a frame 20 high
    return cell;
}

TEST_F(SmallControls, ColorLabelGeometry)
{
    auto probe = labelCell(QStringLiteral("Networking rules"), 0);
    EXPECT_EQ(probe->lineBreakMode(), NS::LineBreakMode::TruncatingTail);
    EXPECT_EQ(NS::make<QVColorLabelCell>(QStringLiteral("x"))->horizontalStringPaddingFactor(), 1.0);
    const NS::Size text = NS::attributedStringSize(*probe->attributedStringValue());
    ASSERT_GT(text.width, 50);
    EXPECT_EQ(probe->cellSize(), (NS::Size{text.width + 1.2 * text.height, 1.2 * text.height}));

    const double tw = text.width, th = text.height;
    struct Case {
        long mode;
        double frameWidth;
        double labelX, labelWidth, labelHeight, textWidth;
    } cases[] = {
        {0, tw + 120, 10, tw + 120, 20, tw},
        {1, tw + 120, 10, tw + 10, th, tw},
        {2, tw + 120, 10 + 110, tw + 10, th, tw},
        {2, 60, 10, 60, th, 50},
        {1, 60, 10, 60, th, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " width " << c.frameWidth);
        auto cell = labelCell(QStringLiteral("Networking rules"), c.mode);
        const NS::Rect frame = NS::makeRect(10, 5, c.frameWidth, 20);
        const NS::Rect label = cell->labelRectForFrame(frame);
        EXPECT_DOUBLE_EQ(label.origin.x, c.labelX);
        EXPECT_DOUBLE_EQ(label.size.width, c.labelWidth);
        EXPECT_DOUBLE_EQ(label.size.height, c.labelHeight);
        if (c.mode == 2) {
            EXPECT_DOUBLE_EQ(NSMaxX(label), NSMaxX(frame));
        }
        const NS::Rect textRect = cell->textRectForFrame(frame);
        EXPECT_DOUBLE_EQ(textRect.size.width, c.textWidth);
        EXPECT_DOUBLE_EQ(textRect.origin.x, std::floor(label.origin.x + label.size.width / 2 - c.textWidth / 2));
        EXPECT_DOUBLE_EQ(textRect.origin.y, std::ceil(label.origin.y + label.size.height / 2 - th / 2));
    }
    // Nothing to draw without text.
    EXPECT_EQ(labelCell(QString(), 2)->labelRectForFrame(NS::makeRect(0, 0, 100, 20)), NS::ZeroRect);
}

TEST_F(SmallControls, ColorLabelTextColours)
{
    const auto red = NS::Color::redColor();
    auto attributed = NS::make<NS::MutableAttributedString>(QStringLiteral("Label"), QVariantMap{
        {NS::ForegroundColorAttributeName, NS::wrap(red)},
        {NS::BackgroundColorAttributeName, NS::wrap(NS::Color::greenColor())},
    });
    struct Case {
        Ref<NS::Color> background;
        Ref<NS::Color> text;
    } cases[] = {
        {nullptr, red},
        {NS::Color::colorWithCalibratedRed(0.1, 0.1, 0.5, 1), NS::Color::whiteColor()},
        {NS::Color::yellowColor(), NS::Color::controlTextColor()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background ? c.background->description().toStdString() : std::string("none"));
        auto cell = labelCell(QString(), 0);
        cell->setObjectValue(NS::wrap(std::static_pointer_cast<NS::AttributedString>(attributed)));
        if (c.background)
            cell->setBackgroundColor(c.background);
        const auto drawn = cell->drawnString();
        const QVariantMap attributes = drawn->attributesAtIndex(0);
        EXPECT_FALSE(attributes.contains(NS::BackgroundColorAttributeName));
        EXPECT_TRUE(NS::unwrap<NS::Color>(attributes.value(NS::ForegroundColorAttributeName))->isEqual(c.text.get()));
    }
    // The border colour is kept as a copy.
    auto cell = labelCell(QStringLiteral("x"), 0);
    cell->setBorderColor(red);
    EXPECT_TRUE(cell->borderColor()->isEqual(red.get()));
}

TEST_F(SmallControls, ColorLabelDrawsItsShape)
{
    auto cell = labelCell(QStringLiteral("Label"), 0);
    cell->setBackgroundColor(NS::Color::blueColor());
    QImage pixels(100, 100, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    auto rep = NS::make<NS::BitmapImageRep>(pixels, NS::Size{100, 100});
    {
        auto context = NS::GraphicsContext::graphicsContextWithBitmapImageRep(rep);
        NS::GraphicsContext::Scope scope(context.get());
        cell->drawWithFrame(NS::makeRect(0, 0, 100, 20), nullptr);
    }
    const QImage out = rep->qimage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(QColor(out.pixel(3, 89)), QColor(Qt::blue));  // filled, inside the rounded end
    EXPECT_EQ(qAlpha(out.pixel(0, 80)), 0);                  // the corner is rounded off
    EXPECT_EQ(qAlpha(out.pixel(50, 50)), 0);                 // nothing outside the frame
}

TEST_F(SmallControls, MenuButtonOpensItsMenuHighlighted)
{
    auto button = NS::make<QVMenuButton>(NS::makeRect(10, 10, 40, 20));
    content->addSubview(button);
    auto menu = NS::make<NS::Menu>(QStringLiteral("Actions"));
    menu->addItemWithTitle(QStringLiteral("One"), QStringLiteral("changed:"), QString());
    button->setMenu(menu);

    NS::ScriptedResponder script;
    std::vector<bool> highlightedWhileOpen;
    script.setHandler([&](const NS::ScriptedResponder::Request& r) -> std::optional<NS::ScriptedResponder::Answer> {
        if (r.kind == NS::ScriptedResponder::Kind::Menu)
            highlightedWhileOpen.push_back(button->isHighlighted());
        return NS::ScriptedResponder::Answer::menuItem(QStringLiteral("One"));
    });
    button->mouseDown(mouse(NS::EventType::LeftMouseDown, window, 20, 20));
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].object, menu);
    EXPECT_EQ(highlightedWhileOpen, std::vector<bool>{true});
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_EQ(content->senders.size(), 1u); // the chosen item's action went out

    button->performClick(nullptr);
    EXPECT_EQ(script.requests().size(), 2u);

    // A delegate may replace the menu per event, or take it away.
    struct Delegate : QVMenuButtonDelegate {
        Ref<NS::Menu> replacement;
        std::optional<Ref<NS::Menu>> viewWillReturnMenu(NS::View*, const Ref<NS::Menu>&, const Ref<NS::Event>&) override
        {
            return replacement;
        }
    };
    auto delegate = std::make_shared<Delegate>();
    delegate->replacement = NS::make<NS::Menu>(QStringLiteral("Other"));
    button->setDelegate(delegate);
    button->mouseDown(mouse(NS::EventType::LeftMouseDown, window, 20, 20));
    ASSERT_EQ(script.requests().size(), 3u);
    EXPECT_EQ(script.requests()[2].object, delegate->replacement);
    delegate->replacement = nullptr;
    button->mouseDown(mouse(NS::EventType::LeftMouseDown, window, 20, 20));
    EXPECT_EQ(script.requests().size(), 3u);
    EXPECT_FALSE(button->isHighlighted());

    // After a nib made it, its cell is a menu button cell whose accessibility press opens the menu.
    button->setDelegate(nullptr);
    button->setTitle(QStringLiteral("Gear"));
    button->awakeFromNib();
    auto cell = std::dynamic_pointer_cast<QVMenuButtonCell>(button->cell());
    ASSERT_TRUE(cell);
    EXPECT_EQ(button->title(), QStringLiteral("Gear"));
    EXPECT_TRUE(cell->accessibilityPerformAction(QStringLiteral("AXPress")));
    EXPECT_EQ(script.requests().size(), 4u);
}

// To accessibility clients the menu button is a menu button: a press opens its menu once the client's call
// has returned; while disabled, or behind a closed accessibility gate, it opens nothing.
TEST_F(SmallControls, MenuButtonOpensItsMenuForAnAccessibilityClientAfterTheCall)
{
    struct OpenGateOnExit {
        ~OpenGateOnExit() { NS::setAccessibilityGate({}); }
    } openGate;
    auto button = NS::make<QVMenuButton>(NS::makeRect(10, 10, 40, 20));
    button->setTitle(QString());
    button->setToolTip(QStringLiteral("Actions"));
    content->addSubview(button);
    auto menu = NS::make<NS::Menu>(QStringLiteral("Actions"));
    menu->addItemWithTitle(QStringLiteral("One"), QStringLiteral("changed:"), QString());
    button->setMenu(menu);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window->qtWidget());
    QAccessibleInterface* element = nullptr;
    for (int i = 0; root && i < root->childCount(); ++i)
        if (root->child(i)->text(QAccessible::Name) == u"Actions")
            element = root->child(i);
    ASSERT_TRUE(element && element->actionInterface());
    EXPECT_EQ(element->role(), QAccessible::ButtonMenu);
    EXPECT_TRUE(element->state().hasPopup);
    QAccessibleActionInterface* actions = element->actionInterface();

    NS::ScriptedResponder script;
    script.setHandler([](const NS::ScriptedResponder::Request&) -> std::optional<NS::ScriptedResponder::Answer> {
        return NS::ScriptedResponder::Answer::menuItem(QStringLiteral("One"));
    });
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(script.requests().empty()) << "the client's call returns before the menu runs";
    runOnce();
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(content->senders.size(), 1u);

    button->setEnabled(false);
    EXPECT_TRUE(element->state().disabled);
    EXPECT_TRUE(actions->actionNames().isEmpty());
    actions->doAction(QAccessibleActionInterface::pressAction());
    button->setEnabled(true);
    NS::setAccessibilityGate([] { return false; });
    actions->doAction(QAccessibleActionInterface::pressAction());
    runOnce();
    EXPECT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(content->senders.size(), 1u);
}

TEST_F(SmallControls, PopUpArrowKeysSkipUnusableItems)
{
    auto popUp = NS::make<QVPopUpButton>(NS::makeRect(10, 10, 120, 24));
    content->addSubview(popUp);
    popUp->addItemsWithTitles({"A", "B", "C", "D", "E"});
    popUp->menu()->insertItem(NS::MenuItem::separatorItem(), 1); // A, -, B, C, D, E
    popUp->menu()->setAutoenablesItems(false);
    for (const auto& item : popUp->itemArray())
        if (!item->isSeparatorItem())
            item->setAction(QStringLiteral("changed:"));
    popUp->itemWithTitle("B")->setEnabled(false);
    auto elsewhere = NS::make<Content>(NS::makeRect(0, 0, 1, 1));
    popUp->itemWithTitle("D")->setTarget(elsewhere);
    popUp->itemWithTitle("E")->setTarget(popUp->popUpCell());
    popUp->selectItemWithTitle("A");

    const auto press = [&](char16_t key) { popUp->keyDown(this->key(window, QString(QChar(key)), 0)); };
    struct Step {
        char16_t key;
        QString selected;
        size_t actions;
    } steps[] = {
        {NS::RightArrowFunctionKey, "C", 1}, // skips the separator and the disabled B
        // Skips D (aimed at another target); E is aimed at the pop-up's cell, so its action goes there.
        {NS::RightArrowFunctionKey, "E", 1},
        {NS::RightArrowFunctionKey, "E", 1}, // the end: nothing happens, no wrap-around
        {NS::LeftArrowFunctionKey, "C", 2},
        {NS::LeftArrowFunctionKey, "A", 3},
        {NS::LeftArrowFunctionKey, "A", 3},
    };
    for (const auto& s : steps) {
        press(s.key);
        EXPECT_EQ(popUp->titleOfSelectedItem(), s.selected);
        EXPECT_EQ(content->senders.size() + elsewhere->senders.size(), s.actions);
    }
    EXPECT_TRUE(elsewhere->senders.empty());
    // Only disabled or separator items after the selection: nothing changes.
    popUp->itemWithTitle("C")->setEnabled(false);
    popUp->itemWithTitle("E")->setEnabled(false);
    EXPECT_FALSE(popUp->selectAdjacentItem(+1));
    EXPECT_EQ(popUp->titleOfSelectedItem(), QStringLiteral("A"));
}

TEST_F(SmallControls, LabelsStayOutOfTheKeyLoopAndGreyOut)
{
    auto label = NS::make<QVLabelTextField>(NS::makeRect(0, 0, 100, 20));
    EXPECT_FALSE(label->acceptsFirstResponder());
    label->setEnabled(false);
    EXPECT_FALSE(label->isEnabled());
    EXPECT_TRUE(label->textColor()->isEqual(NS::Color::colorWithCalibratedWhite(0, 0.251).get()));
    // That colour is what the disabled label shows.
    label->setStringValue(QStringLiteral("MMMM"));
    label->setBezeled(false);
    label->setDrawsBackground(false);
    label->setFont(NS::Font::boldSystemFontOfSize(18));
    content->addSubview(label);
    const QImage pixels = render(*label);
    int darkest = 0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            darkest = std::max(darkest, qAlpha(pixels.pixel(x, y)));
    EXPECT_NEAR(darkest, 64, 2);
    label->setEnabled(true);
    EXPECT_TRUE(label->textColor()->isEqual(NS::Color::controlTextColor().get()));

    auto matrix = NS::make<QVLabelMatrix>(NS::makeRect(0, 0, 100, 40), NS::MatrixMode::Track,
                                          NS::make<NS::TextFieldCell>(QStringLiteral("x")), 2, 1);
    matrix->putCell(NS::make<NS::ImageCell>(), 1, 0);
    EXPECT_FALSE(matrix->acceptsFirstResponder());
    matrix->setEnabled(false);
    auto text = std::dynamic_pointer_cast<NS::TextFieldCell>(matrix->cellAtRow(0, 0));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->textColor()->isEqual(NS::Color::disabledControlTextColor().get()));
    EXPECT_FALSE(matrix->isEnabled());
    matrix->setEnabled(true);
    EXPECT_TRUE(text->textColor()->isEqual(NS::Color::controlTextColor().get()));
}

TEST_F(SmallControls, ClickThroughTextViewPassesClicksBesideItsText)
{
    auto view = NS::make<QVClickThroughTextView>(NS::makeRect(20, 20, 300, 200));
    EXPECT_FALSE(window->acceptsMouseMovedEvents());
    content->addSubview(view);
    EXPECT_TRUE(window->acceptsMouseMovedEvents());
    view->setString(QStringLiteral("Hello\nWorld"));
    auto layout = view->layoutManager();
    layout->ensureLayoutForTextContainer(view->textContainer().get());

    // Window points on the second character and in the empty area below the text.
    NS::Rect glyph = layout->boundingRectForGlyphRange(NS::Range{1, 1}, view->textContainer().get());
    const NS::Point origin = view->textContainerOrigin();
    const NS::Point onGlyph = view->convertPointToView(NS::makePoint(NSMidX(glyph) + origin.x, NSMidY(glyph) + origin.y), nullptr);
    const NS::Point empty = view->convertPointToView(NS::makePoint(250, 180), nullptr);
    const NS::Point afterLineEnd = view->convertPointToView(NS::makePoint(250, NSMidY(glyph) + origin.y), nullptr);
    const auto at = [&](NS::Point p) { return mouse(NS::EventType::LeftMouseDown, window, p.x, p.y); };

    EXPECT_TRUE(view->isGlyphAtLocationOfEvent(at(onGlyph)));
    EXPECT_FALSE(view->isGlyphAtLocationOfEvent(at(empty)));
    EXPECT_FALSE(view->isGlyphAtLocationOfEvent(at(afterLineEnd)));
    EXPECT_FALSE(view->acceptsFirstMouse(at(onGlyph)));
    EXPECT_TRUE(view->acceptsFirstMouse(at(empty)));
    EXPECT_FALSE(view->menuForEvent(at(empty)));

    // A click beside the text clears the selection and reaches the view behind.
    view->setSelectedRange(NS::Range{2, 3});
    view->mouseDown(at(empty));
    EXPECT_EQ(view->selectedRange(), (NS::Range{0, 0}));
    ASSERT_EQ(content->mouseDowns.size(), 1u);
    // A click on a character selects as usual and stays in the text view.
    view->mouseDown(at(onGlyph));
    EXPECT_EQ(content->mouseDowns.size(), 1u);
    EXPECT_EQ(view->selectedRange().length, 0u);
    EXPECT_GE(view->selectedRange().location, 1u);

    // The cursor follows the pointer, except while a pointing hand is shown.
    view->mouseMoved(at(onGlyph));
    EXPECT_EQ(NS::Cursor::currentCursor(), NS::Cursor::IBeamCursor());
    view->mouseMoved(at(empty));
    EXPECT_EQ(NS::Cursor::currentCursor(), NS::Cursor::arrowCursor());
    NS::Cursor::pointingHandCursor()->set();
    view->mouseMoved(at(onGlyph));
    EXPECT_EQ(NS::Cursor::currentCursor(), NS::Cursor::pointingHandCursor());
    NS::Cursor::arrowCursor()->set();
}

TEST_F(SmallControls, BackgroundImageViewAdoptsTheOverlay)
{
    auto imageView = NS::make<QVBackgroundImageView>(NS::makeRect(50, 50, 100, 100));
    auto overlay = NS::make<NS::View>(NS::makeRect(60, 70, 20, 10));
    content->addSubview(imageView);
    content->addSubview(overlay);
    imageView->setSubview(overlay);
    imageView->awakeFromNib();
    EXPECT_EQ(overlay->superview(), imageView.get());
    EXPECT_EQ(overlay->frame(), NS::makeRect(10, 20, 20, 10));
    EXPECT_EQ(imageView->convertRectToView(overlay->frame(), content.get()), NS::makeRect(60, 70, 20, 10));
    imageView->awakeFromNib(); // already adopted: stays
    EXPECT_EQ(overlay->frame(), NS::makeRect(10, 20, 20, 10));
}

TEST_F(SmallControls, DividerAndRoundedPanelDrawings)
{
    auto divider = NS::make<QVDividerBox>(NS::makeRect(0, 0, 100, 10));
    content->addSubview(divider);
    const QImage line = render(*divider);
    const int h = line.height();
    EXPECT_NEAR(qRed(line.pixel(50, h - 2)), 179, 1); // y = 1 (from the bottom)
    EXPECT_EQ(qAlpha(line.pixel(50, h - 2)), 255);
    EXPECT_EQ(qAlpha(line.pixel(50, h - 1)), 0);
    EXPECT_EQ(qAlpha(line.pixel(50, 0)), 0);

    struct Case {
        double height, radius;
    } cases[] = {{10, 5}, {15, 8}, {16, 8}, {40, 8}, {3, 2}};
    for (const auto& c : cases) {
        auto panel = NS::make<QVRoundedRectView>(NS::makeRect(0, 0, 60, c.height));
        EXPECT_EQ(panel->cornerRadius(), c.radius) << c.height;
    }
    auto panel = NS::make<QVRoundedRectView>(NS::makeRect(0, 100, 60, 30));
    content->addSubview(panel);
    const QImage pixels = render(*panel);
    EXPECT_NEAR(qAlpha(pixels.pixel(30, 15)), 230, 2);
    EXPECT_NEAR(qRed(pixels.pixel(30, 15)), 77, 2);
    EXPECT_EQ(qAlpha(pixels.pixel(0, 0)), 0);
}

TEST_F(SmallControls, NonSmoothedTextFieldRedisplaysOnChange)
{
    auto field = NS::make<QVNonSmoothedTextField>(NS::makeRect(0, 0, 100, 20));
    content->addSubview(field);
    EXPECT_FALSE(field->shouldSmoothFonts());
    render(*field);
    field->displayIfNeeded();
    ASSERT_FALSE(field->needsDisplay());
    field->setShouldSmoothFonts(false);
    EXPECT_FALSE(field->needsDisplay());
    field->setShouldSmoothFonts(true);
    EXPECT_TRUE(field->needsDisplay());
}

TEST_F(SmallControls, BackingChangePostsANotification)
{
    auto view = NS::make<QVBackingPropertiesChangeNotifyingView>(NS::makeRect(0, 0, 10, 10));
    content->addSubview(view);
    std::vector<const NS::Object*> senders;
    auto token = NS::NotificationCenter::defaultCenter().addObserver(
        QVViewDidChangeBackingPropertiesNotification, nullptr,
        [&](const NS::Notification& n) { senders.push_back(n.object().get()); });
    window->setBackingScaleFactorForTesting(2);
    NS::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(senders, std::vector<const NS::Object*>{view.get()});
}

TEST_F(SmallControls, NibMadeControlsFinishTheirSetUp)
{
    const QByteArray plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>FWNibVersion</key><integer>1</integer>
  <key>objects</key><dict>
    <key>root</key><dict><key>class</key><string>NSView</string><key>frame</key><string>{{0, 0}, {300, 200}}</string>
      <key>subviews</key><array><string>@image</string><string>@label</string><string>@menu</string><string>@scroll</string></array></dict>
    <key>image</key><dict><key>class</key><string>QVBackgroundImageView</string><key>frame</key><string>{{50, 50}, {100, 100}}</string></dict>
    <key>label</key><dict><key>class</key><string>NSView</string><key>frame</key><string>{{60, 70}, {20, 10}}</string></dict>
    <key>menu</key><dict><key>class</key><string>QVMenuButton</string><key>frame</key><string>{{200, 10}, {40, 20}}</string>
      <key>title</key><string>Gear</string></dict>
    <key>scroll</key><dict><key>class</key><string>QVShadowBorderScrollView</string><key>frame</key><string>{{0, 0}, {200, 40}}</string>
      <key>automaticallyHidesTopShadow</key><true/><key>drawsBottomShadowEdgeLine</key><false/></dict>
  </dict>
  <key>topLevelObjects</key><array><string>root</string></array>
  <key>connections</key><array>
    <dict><key>type</key><string>outlet</string><key>source</key><string>image</string><key>key</key><string>subview</string>
      <key>destination</key><string>label</string></dict>
  </array>
</dict></plist>)";
    auto nib = NS::make<NS::Nib>(plist, QStringLiteral("Controls"));
    QList<NS::ObjectRef> top;
    ASSERT_TRUE(nib->instantiateWithOwner(nullptr, &top)) << nib->lastError().toStdString();
    const auto& objects = nib->objectsById();
    auto image = std::dynamic_pointer_cast<QVBackgroundImageView>(objects.at("image"));
    auto label = std::dynamic_pointer_cast<NS::View>(objects.at("label"));
    auto menu = std::dynamic_pointer_cast<QVMenuButton>(objects.at("menu"));
    auto scroll = std::dynamic_pointer_cast<QVShadowBorderScrollView>(objects.at("scroll"));
    ASSERT_TRUE(image && label && menu && scroll);
    EXPECT_EQ(label->superview(), image.get());
    EXPECT_EQ(label->frame(), NS::makeRect(10, 20, 20, 10));
    EXPECT_TRUE(std::dynamic_pointer_cast<QVMenuButtonCell>(menu->cell()));
    EXPECT_EQ(menu->title(), QStringLiteral("Gear"));
    EXPECT_TRUE(scroll->automaticallyHidesTopShadow());
    EXPECT_FALSE(scroll->drawsBottomShadowEdgeLine());
    EXPECT_TRUE(scroll->drawsTopShadowEdgeLine());
    EXPECT_EQ(scroll->bottomShadowView()->frame(), NS::makeRect(0, 30, 200, 10));
}

} // namespace
