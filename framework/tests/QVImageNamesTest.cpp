// Every image the framework's views name is among its drawings, so that no program shows an empty popover
// puff or table arrows.

#include "QVImageNames.h"

#include "appkit/Application.h"
#include "testsupport/ProgramImages.h"

#include <gtest/gtest.h>

TEST(FrameworkImages, EveryImageTheFrameworkNamesIsAmongItsDrawings)
{
    NS::Application::sharedApplication();
    const QString framework = QStringLiteral(FW_TEST_DATA_DIR "/../..");
    const QStringList listed = QVImageNames();
    for (const QString& name : fwtest::imageNamesInSources(framework))
        EXPECT_TRUE(listed.contains(name)) << name.toStdString() << " is named in the code but not in QVImageNames";
    // The drawings folder is what fw_images copies into each program's bundle.
    EXPECT_EQ(fwtest::missingImages(framework + QStringLiteral("/Resources/Images"), listed), QStringList{});
}
