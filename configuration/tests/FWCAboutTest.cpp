// The About window's text: the app's versions, the installed kernel extension's (the system folder before the
// library folder, none when neither holds it), the copyright; and the window shows it, centred.

#include "FWCAbout.h"

#include "QVLocalizationPrivate.h"

#include "appkit/Application.h"
#include "appkit/TextView.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/PropertyList.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class AboutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        m_oldRoot = qgetenv("FERROWALL_ROOT");
        ASSERT_TRUE(m_root.isValid());
        qputenv("FERROWALL_ROOT", m_root.path().toUtf8());
        QVLocalizationResetForTesting();
    }
    void TearDown() override
    {
        NS::Bundle::setMainBundle(nullptr);
        qputenv("FERROWALL_ROOT", m_oldRoot);
    }
    // A bundle with an Info.plist under the root.
    void makeBundle(const QString& path, const QVariantMap& info)
    {
        const QString dir = m_root.path() + path + QStringLiteral("/Contents");
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_TRUE(NS::PropertyList::writeFile(dir + QStringLiteral("/Info.plist"), info, NS::PropertyList::Format::XML));
    }

    QTemporaryDir m_root;
    QByteArray m_oldRoot;
};

const QVariantMap kAppInfo = {{"CFBundleShortVersionString", "3.7.1"},
                              {"CFBundleVersion", "4722"},
                              {"NSHumanReadableCopyright", "© 2026 Quorv"}};

TEST_F(AboutTest, VersionDetailsLayOutTheVersionsInLines)
{
    const QVariantMap kernel = {{"CFBundleVersion", "4710"}};
    EXPECT_EQ(FWCAbout::versionDetails(kAppInfo, &kernel),
              QStringLiteral("Version 3.7.1\n\nCore System Version 4722\nKernel Version 4710\n\n© 2026 Quorv"));
    // Without a kernel extension the line carries the platform's text for a missing value.
    EXPECT_EQ(FWCAbout::versionDetails(kAppInfo, nullptr).split(QLatin1Char('\n')).at(3),
              QStringLiteral("Kernel Version ") + NS::format("%@", QVariant()));
}

TEST_F(AboutTest, KernelExtensionIsLookedUpInTheSystemFolderFirst)
{
    QVariantMap info;
    EXPECT_FALSE(FWCAbout::installedKernelExtensionInfo(&info));
    makeBundle(QStringLiteral("/Library/Extensions/Ferrowall.kext"), {{"CFBundleVersion", "100"}});
    ASSERT_TRUE(FWCAbout::installedKernelExtensionInfo(&info));
    EXPECT_EQ(info.value("CFBundleVersion").toString(), QStringLiteral("100"));
    makeBundle(QStringLiteral("/System/Library/Extensions/Ferrowall.kext"), {{"CFBundleVersion", "200"}});
    ASSERT_TRUE(FWCAbout::installedKernelExtensionInfo(&info));
    EXPECT_EQ(info.value("CFBundleVersion").toString(), QStringLiteral("200"));
}

TEST_F(AboutTest, WindowShowsTheDetailsOfTheInstalledSystem)
{
    NS::Clock::useVirtualTime(10);
    NS::Application::sharedApplication();
    makeBundle(QStringLiteral("/Applications/Ferrowall Configuration.app"), kAppInfo);
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(m_root.path() + QStringLiteral("/Applications/Ferrowall Configuration.app")));
    auto about = NS::make<FWCAbout>();
    about->showWindow(nullptr);
    auto text = std::dynamic_pointer_cast<NS::TextView>(about->detailsView());
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->string().startsWith(QStringLiteral("Version 3.7.1\n")));
    EXPECT_TRUE(about->window()->isVisible());

    // Installed while the window was closed: shown at the next showing.
    about->window()->orderOut(nullptr);
    makeBundle(QStringLiteral("/Library/Extensions/Ferrowall.kext"), {{"CFBundleVersion", "4710"}});
    about->showWindow(nullptr);
    EXPECT_TRUE(text->string().contains(QStringLiteral("Kernel Version 4710")));
    about->window()->orderOut(nullptr);
    NS::Clock::useRealTime();
}

} // namespace
