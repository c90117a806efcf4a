// Every image the monitor names is shipped in its bundle, so no button of its windows is invisible.

#include "FWMImageNames.h"
#include "QVImageNames.h"

#include "appkit/Application.h"
#include "testsupport/ProgramImages.h"

#include <gtest/gtest.h>

TEST(MonitorImages, EveryImageTheMonitorNamesIsInItsBundle)
{
    NS::Application::sharedApplication();
    const QStringList listed = FWMImageNames();
    // A name the code asks for by itself must be on the list the test checks.
    for (const QString& name : fwtest::imageNamesInSources(QStringLiteral(FW_TEST_DATA_DIR "/../..")))
        EXPECT_TRUE(listed.contains(name)) << name.toStdString() << " is named in the code but not in FWMImageNames";
    EXPECT_EQ(fwtest::missingImages(QStringLiteral(FW_PROGRAM_BUNDLE), listed + QVImageNames()), QStringList{});
}
