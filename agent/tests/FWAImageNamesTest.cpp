// Every image the agent names is in its bundle or among its drawings, so no part of the alert, the new
// network alert or the status item's menu is invisible.

#include "FWAArtwork.h"
#include "QVImageNames.h"

#include "appkit/Application.h"
#include "testsupport/ProgramImages.h"

#include <gtest/gtest.h>

TEST(AgentImages, EveryImageTheAgentNamesIsInItsBundleOrAmongItsDrawings)
{
    NS::Application::sharedApplication();
    FWARegisterArtwork(); // as the agent does at start
    const QStringList listed = FWAArtworkNames() + QVImageNames();
    for (const QString& name : fwtest::imageNamesInSources(QStringLiteral(FW_TEST_DATA_DIR "/../..")))
        EXPECT_TRUE(listed.contains(name)) << name.toStdString() << " is named in the code but not in FWAArtworkNames";
    EXPECT_EQ(fwtest::missingImages(QStringLiteral(FW_PROGRAM_BUNDLE), listed), QStringList{});
}
