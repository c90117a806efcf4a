// Every image the installer names is in its bundle or drawn by its window, so the result of an installation
// is never shown as an empty space.

#include "FWIMainWindowViews.h"
#include "QVImageNames.h"

#include "appkit/Application.h"
#include "testsupport/ProgramImages.h"

#include <gtest/gtest.h>

TEST(InstallerImages, EveryImageTheInstallerNamesIsInItsBundleOrDrawnByItsWindow)
{
    NS::Application::sharedApplication();
    FWIRegisterResultImages(); // as the main window does when it is made
    const QStringList listed = FWIResultImageNames();
    for (const QString& name : fwtest::imageNamesInSources(QStringLiteral(FW_TEST_DATA_DIR "/../..")))
        EXPECT_TRUE(listed.contains(name)) << name.toStdString() << " is named in the code but not in FWIResultImageNames";
    EXPECT_EQ(fwtest::missingImages(QStringLiteral(FW_PROGRAM_BUNDLE), listed + QVImageNames()), QStringList{});
}
