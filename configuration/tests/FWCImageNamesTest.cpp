// Every image the configuration app names is in its bundle or drawn by the rules window, so that no rule
// icon, sidebar icon or networks button is invisible.

#include "FWCImageNames.h"
#include "FWCRulesWindowArtwork.h"
#include "QVImageNames.h"

#include "appkit/Application.h"
#include "testsupport/ProgramImages.h"

#include <gtest/gtest.h>

TEST(ConfigurationImages, EveryImageTheAppNamesIsInItsBundleOrDrawnByTheRulesWindow)
{
    NS::Application::sharedApplication();
    FWCRulesWindowArtwork::registerImages(); // as the rules window does when it is made
    const QStringList listed = FWCImageNames();
    for (const QString& name : fwtest::imageNamesInSources(QStringLiteral(FW_TEST_DATA_DIR "/../..")))
        EXPECT_TRUE(listed.contains(name)) << name.toStdString() << " is named in the code but not in FWCImageNames";
    EXPECT_EQ(fwtest::missingImages(QStringLiteral(FW_PROGRAM_BUNDLE), listed + QVImageNames()), QStringList{});
}
