// Runs as a bundled program that links the framework and names none of its value transformers: what every
// program gets from the framework without asking for it.
#include "QVKeyboardShortcut.h"
#include "appkit/Button.h"
#include "appkit/Nib.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/Bundle.h"
#include "foundation/ValueTransformer.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

class QVProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Bundle::setUserLanguagesOverride(QStringList{"en"});
        QVKeyboardShortcut::resetKeyNameResource();
    }
    void TearDown() override
    {
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
        NS::Bundle::mainBundle()->invalidateCaches();
        QVKeyboardShortcut::resetKeyNameResource();
    }
};

TEST_F(QVProgramStartTest, TheFrameworksValueTransformersAreRegistered)
{
    const QStringList names = NS::ValueTransformer::valueTransformerNames();
    for (const char* name : {"QVAbbreviatedPath", "QVEnabledTextColor", "QVFilename", "QVIsZero", "QVIsNotZero",
                             "QVIsOne", "QVIsNotOne", "QVIsEmpty", "QVIsNotEmpty", "QVIntValue", "QVEmptyString"}) {
        EXPECT_TRUE(names.contains(name)) << name;
        EXPECT_TRUE(NS::ValueTransformer::valueTransformerForName(name)) << name;
    }
    EXPECT_EQ(NS::ValueTransformer::valueTransformerForName("QVIsZero")->transformedValue(0), QVariant(true));
}

TEST_F(QVProgramStartTest, TheFrameworksResourcesAreInTheProgramsBundle)
{
    auto main = NS::Bundle::mainBundle();
    ASSERT_TRUE(main);
    ASSERT_EQ(main->bundlePath(), QDir::cleanPath(FW_BINARY_DIR "/bundles/FrameworkProgram.app"));
    EXPECT_FALSE(main->pathForResource("KeyCodeTranslation", "plist").isEmpty());
    EXPECT_EQ(main->localizations(), (QStringList{"de", "en"}));

    // The table and its strings, as a program shows them.
    EXPECT_EQ(QVKeyboardShortcut::keyNameForKeyCode(49), "Space");
    EXPECT_EQ(QVKeyboardShortcut(49, 0).displayName(), "Space");
    NS::Bundle::setUserLanguagesOverride(QStringList{"de"});
    main->invalidateCaches();
    EXPECT_EQ(QVKeyboardShortcut(49, 0).displayName(), "Leertaste");
}

TEST_F(QVProgramStartTest, InterfaceFilesAreLocalizedWhenLoaded)
{
    // Nothing in this program asked for it: linking the framework switched it on before main.
    NS::Bundle::setUserLanguagesOverride(QStringList{"de"});
    NS::Bundle::mainBundle()->invalidateCaches();
    auto nib = NS::Nib::nibNamed(QStringLiteral("Greeting"));
    ASSERT_TRUE(nib);
    QList<NS::ObjectRef> objects;
    ASSERT_TRUE(nib->instantiateWithOwner(nullptr, &objects));
    ASSERT_EQ(objects.size(), 1);
    auto window = std::dynamic_pointer_cast<NS::Window>(objects.front());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), QStringLiteral("Willkommen"));
    ASSERT_EQ(window->contentView()->subviews().size(), 1u);
    auto button = std::dynamic_pointer_cast<NS::Button>(window->contentView()->subviews().front());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->title(), QStringLiteral("Loslegen"));
}

} // namespace
