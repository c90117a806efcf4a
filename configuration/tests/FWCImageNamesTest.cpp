// Every image the configuration app names is in its bundle or drawn by the rules window, so that no rule
// icon, sidebar icon or networks button is invisible; the sounds it plays are there too.

#include "FWCImageNames.h"
#include "FWCRulesWindowArtwork.h"
#include "FWCSounds.h"
#include "QVImageNames.h"

#include "appkit/Application.h"
#include "foundation/Bundle.h"
#include "testsupport/ProgramImages.h"

#include <QFile>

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

// The editing lock's sounds are in the bundle, where the app finds them by name, as WAV files.
TEST(ConfigurationImages, TheLockSoundsAreShipped)
{
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(QStringLiteral(FW_PROGRAM_BUNDLE)));
    for (const char* name : {"LockOpening", "LockClosing"}) {
        SCOPED_TRACE(name);
        QFile file(FWCSoundPath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(12);
        EXPECT_TRUE(head.startsWith("RIFF") && head.mid(8, 4) == "WAVE");
    }
}
