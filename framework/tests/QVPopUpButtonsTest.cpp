// The template-image button cell, the round textured pop-up button, represented-object look-ups by
// identity, the tool-tip text field's truncation check, and the window backing scale factor fallback.

#include "QVPopUpButtonExtensions.h"
#include "QVRetinaCompatibilityExtension.h"
#include "QVRoundTexturedPopUpButton.h"
#include "QVTemplateImageButtonCell.h"
#include "QVTooltipTextField.h"

#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/MenuItem.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "appkit/tests/AppKitTestSupport.h"
#include "foundation/Range.h"

#include <QImage>
#include <QPainter>

using NS::Ref;

namespace {

using PopUpButtonsTest = fwtest::AppKitTest;

// --- template image button cell --------------------------------------------------------------------------------------

class StyleRecordingCell : public QVTemplateImageButtonCell {
public:
    using QVTemplateImageButtonCell::QVTemplateImageButtonCell;
    void drawInteriorWithFrame(const NS::Rect& frame, NS::View* view) override
    {
        styles.push_back(backgroundStyle());
        QVTemplateImageButtonCell::drawInteriorWithFrame(frame, view);
    }
    std::vector<NS::BackgroundStyle> styles;
};

TEST_F(PopUpButtonsTest, TheTemplateImageCellScalesUpOrDownAndDrawsRaisedUnlessPressed)
{
    auto image = NS::make<NS::Image>(NS::Size{16, 16});
    StyleRecordingCell cell(image);
    EXPECT_EQ(cell.imageScaling(), NS::ImageScaling::ProportionallyUpOrDown);
    EXPECT_EQ(QVTemplateImageButtonCell().imageScaling(), NS::ImageScaling::ProportionallyUpOrDown);

    QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    NS::GraphicsContext ctx(&p, true);
    NS::GraphicsContext::Scope scope(&ctx);
    NS::View view(NS::makeRect(0, 0, 40, 40));
    cell.drawWithFrame(NS::makeRect(0, 0, 30, 30), &view);
    cell.setHighlighted(true);
    cell.drawWithFrame(NS::makeRect(0, 0, 30, 30), &view);
    cell.setHighlighted(false);
    cell.drawWithFrame(NS::makeRect(0, 0, 30, 30), &view);
    p.end();
    EXPECT_EQ(cell.styles, (std::vector<NS::BackgroundStyle>{NS::BackgroundStyle::Raised, NS::BackgroundStyle::Light,
                                                             NS::BackgroundStyle::Raised}));
    auto copy = std::dynamic_pointer_cast<QVTemplateImageButtonCell>(cell.copy());
    ASSERT_TRUE(copy);
}

// --- round textured pop-up button ------------------------------------------------------------------------------------

TEST_F(PopUpButtonsTest, TheRoundTexturedPopUpAlwaysHasItsLook)
{
    QVRoundTexturedPopUpButton made(NS::makeRect(0, 0, 120, 24));
    QVRoundTexturedPopUpButton fromNib;
    for (QVRoundTexturedPopUpButton* button : {&made, &fromNib}) {
        EXPECT_EQ(button->bezelStyle(), NS::BezelStyle::TexturedRounded);
        EXPECT_EQ(button->popUpCell()->arrowPosition(), NS::PopUpArrowPosition::ArrowAtBottom);
    }
    // A nib that sets another look first: waking up puts the textured look back.
    fromNib.setBezelStyle(NS::BezelStyle::Rounded);
    fromNib.popUpCell()->setArrowPosition(NS::PopUpArrowPosition::NoArrow);
    fromNib.awakeFromNib();
    EXPECT_EQ(fromNib.bezelStyle(), NS::BezelStyle::TexturedRounded);
    EXPECT_EQ(fromNib.popUpCell()->arrowPosition(), NS::PopUpArrowPosition::ArrowAtBottom);
}

// --- represented objects ---------------------------------------------------------------------------------------------

class Thing : public NS::Object {
public:
    explicit Thing(QString name = {}) : name(std::move(name)) {}
    bool isEqual(const NS::Object* other) const override
    {
        auto* o = dynamic_cast<const Thing*>(other);
        return o && o->name == name;
    }
    size_t hash() const override { return qHash(name); }
    QString name;
};

TEST_F(PopUpButtonsTest, RepresentedObjectsAreFoundByIdentityInMenuOrder)
{
    NS::PopUpButton button(NS::makeRect(0, 0, 120, 24));
    button.addItemsWithTitles({QStringLiteral("None"), QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")});
    auto first = NS::make<Thing>(QStringLiteral("same"));
    auto twin = NS::make<Thing>(QStringLiteral("same")); // equal, not the same object
    auto third = NS::make<Thing>(QStringLiteral("third"));
    button.itemAtIndex(1)->setRepresentedObject(NS::wrap(first));
    button.itemAtIndex(2)->setRepresentedObject(NS::wrap(first)); // a second item with the same object
    button.itemAtIndex(3)->setRepresentedObject(NS::wrap(third));

    using namespace QVPopUpButtonExtensions;
    struct Case {
        const char* name;
        QVariant object;
        long index;
    };
    const Case cases[] = {
        {"the same object: its first item", NS::wrap(first), 1},
        {"another object of the same kind", NS::wrap(third), 3},
        {"an equal object is not the same", NS::wrap(twin), long(NS::NotFound)},
        {"a string is no object", QStringLiteral("same"), long(NS::NotFound)},
        {"nil: the item without represented object", QVariant(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(indexOfItemWithRepresentedObject(button, c.object), c.index);
        auto item = itemWithRepresentedObject(button, c.object);
        if (c.index == long(NS::NotFound))
            EXPECT_EQ(item, nullptr);
        else
            EXPECT_EQ(item, button.itemAtIndex(c.index));
    }

    selectItemWithRepresentedObject(button, NS::wrap(third));
    EXPECT_EQ(button.indexOfSelectedItem(), 3);
    selectItemWithRepresentedObject(button, NS::wrap(twin)); // no match: the selection stays
    EXPECT_EQ(button.indexOfSelectedItem(), 3);
    selectItemWithRepresentedObject(button, NS::wrap(first)); // the first of two matches
    EXPECT_EQ(button.indexOfSelectedItem(), 1);
}

TEST_F(PopUpButtonsTest, RepresentedValuesWithoutIdentityMatchTheSameValueOfTheSameType)
{
    NS::PopUpButton button(NS::makeRect(0, 0, 120, 24));
    button.addItemsWithTitles({QStringLiteral("A"), QStringLiteral("B")});
    button.itemAtIndex(0)->setRepresentedObject(QStringLiteral("1"));
    button.itemAtIndex(1)->setRepresentedObject(1);
    EXPECT_EQ(QVPopUpButtonExtensions::indexOfItemWithRepresentedObject(button, 1), 1);
    EXPECT_EQ(QVPopUpButtonExtensions::indexOfItemWithRepresentedObject(button, QStringLiteral("1")), 0);
    EXPECT_EQ(QVPopUpButtonExtensions::indexOfItemWithRepresentedObject(button, QVariant()), long(NS::NotFound));
}

// --- tool-tip text field ---------------------------------------------------------------------------------------------

class TooltipFieldTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        fwtest::AppKitTest::SetUp();
        field = NS::make<QVTooltipTextField>(NS::makeRect(0, 0, 400, 22));
        field->cell()->setUsesSingleLineMode(true);
        field->setStringValue(text);
        // The width the text needs, measured the way the field measures it.
        auto probe = NS::make<NS::TextField>(NS::makeRect(0, 0, 400, 22));
        probe->setStringValue(text);
        probe->sizeToFit();
        needed = probe->frame().size.width;
        ASSERT_GT(needed, 20);
    }
    void setWidthForRatio(double ratio) { field->setFrameSize(NS::Size{needed / ratio, 22}); }
    static NS::AttributedString withTightening(const QString& s, float factor)
    {
        auto style = NS::make<NS::MutableParagraphStyle>();
        style->setTighteningFactorForTruncation(factor);
        return NS::AttributedString(s, QVariantMap{{NS::ParagraphStyleAttributeName, NS::wrap(style)}});
    }

    const QString text = QStringLiteral("Outgoing connections of the mail client");
    Ref<QVTooltipTextField> field;
    double needed = 0;
};

TEST_F(TooltipFieldTest, TruncationFollowsTheWidthAndTheTighteningFactor)
{
    struct Case {
        const char* name;
        float tightening; // < 0: a plain string value
        double ratio;     // needed width / field width
        bool truncated;
    };
    const Case cases[] = {
        {"fits with room", -1, 0.8, false},
        {"fits exactly", -1, 1.0, false},
        {"a little too long", -1, 1.03, true},
        {"much too long", -1, 2.0, true},
        {"tightening 0.05 absorbs 1.03", 0.05f, 1.03, false},
        {"tightening 0.05 absorbs 1.045", 0.05f, 1.045, false},
        {"tightening 0.05 does not absorb 1.08", 0.05f, 1.08, true},
        {"tightening 0 counts like none", 0, 1.03, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tightening < 0)
            field->setStringValue(text);
        else
            field->setAttributedStringValue(withTightening(text, c.tightening));
        setWidthForRatio(c.ratio);
        EXPECT_EQ(field->isTruncated(), c.truncated);
        EXPECT_EQ(field->toolTip(), c.truncated ? text : QString());
        EXPECT_EQ(field->frame().size.width, needed / c.ratio) << "the check leaves the frame as it was";
    }
}

TEST_F(TooltipFieldTest, ValueChangesRunTheCheckAndTruncatedIsObservable)
{
    class Observer : public NS::Object {
    public:
        void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap&, void*) override
        {
            values.push_back(object->valueForKey(keyPath).toBool());
        }
        std::vector<bool> values;
    };
    setWidthForRatio(0.9);
    ASSERT_FALSE(field->isTruncated());
    auto observer = NS::make<Observer>();
    field->addObserver(observer.get(), QStringLiteral("truncated"));

    field->setStringValue(text + text);              // too long now
    field->setObjectValue(text + text + QStringLiteral("!")); // still too long: no change notified
    field->setObjectValue(QStringLiteral("short"));
    field->setAttributedStringValue(NS::AttributedString(text + text));
    EXPECT_EQ(observer->values, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(field->toolTip(), text + text);
    field->removeObserver(observer.get(), QStringLiteral("truncated"));
}

TEST_F(TooltipFieldTest, FieldsThatAreNotCheckedKeepTheirState)
{
    // Width 0: no check; widened, the next size change checks it.
    auto narrow = NS::make<QVTooltipTextField>(NS::makeRect(0, 0, 0, 22));
    narrow->cell()->setUsesSingleLineMode(true);
    narrow->setStringValue(text);
    EXPECT_FALSE(narrow->isTruncated());
    EXPECT_TRUE(narrow->toolTip().isEmpty());
    EXPECT_EQ(narrow->frame().size.width, 0);
    narrow->setFrameSize(NS::Size{needed / 2, 22});
    EXPECT_TRUE(narrow->isTruncated());
    EXPECT_EQ(narrow->toolTip(), text);

    // A multi-line field never gets a tool tip.
    auto wrapping = NS::make<QVTooltipTextField>(NS::makeRect(0, 0, 40, 22));
    wrapping->setStringValue(text);
    wrapping->setFrameSize(NS::Size{30, 22});
    EXPECT_FALSE(wrapping->isTruncated());
    EXPECT_TRUE(wrapping->toolTip().isEmpty());
    EXPECT_EQ(wrapping->frame().size.width, 30);
}

// --- backing scale factor --------------------------------------------------------------------------------------------

TEST_F(PopUpButtonsTest, WindowsKeepTheirOwnBackingScaleFactor)
{
    auto window = NS::make<NS::Window>(NS::makeRect(0, 0, 100, 100), 0u);
    EXPECT_EQ(QVRetinaCompatibilityExtension::backingScaleFactor(window.get()), window->backingScaleFactor());
    EXPECT_EQ(QVRetinaCompatibilityExtension::backingScaleFactor(nullptr), 1.0);
    EXPECT_EQ(QVRetinaCompatibilityExtension::qvBackingScaleFactor(), 1.0);
}

} // namespace
