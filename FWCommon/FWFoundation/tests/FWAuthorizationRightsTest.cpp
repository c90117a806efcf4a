// Rights of the configuration app: defined for administrators when missing, existing definitions kept, and
// requests built with their rights, paths, prompt and icon; against a scripted policy backend, and the Linux
// backend's policy file and administrator check.

#include "FWAuthorizationRights.h"

#include "SystemFilesFixture.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <unistd.h>

namespace {

const char* kRight = "io.quorv.FerrowallConfiguration.openPreferencesLock";
const QString kAdmin = QString::fromLatin1(FWAuthorizationAdminRight);

class AuthorizationRights : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = std::make_shared<FWScriptedAuthorizationBackend>();
        FWSetAuthorizationBackend(backend);
    }
    void TearDown() override { FWSetAuthorizationBackend(nullptr); }

    std::shared_ptr<FWScriptedAuthorizationBackend> backend;
};

TEST_F(AuthorizationRights, AMissingRightIsDefinedForAdministratorsAndAnExistingOneIsKept)
{
    FWInstallAuthorizationRight(kRight);
    const QVariantMap expected{{"class", "user"}, {"group", "admin"}, {"shared", false}, {"timeout", 0}};
    EXPECT_EQ(backend->definitions.value(kRight), expected);
    EXPECT_EQ(backend->setCalls, 1);

    const QVariantMap custom{{"class", "allow"}};
    backend->definitions[kRight] = custom;
    FWInstallAuthorizationRight(kRight);
    FWAcquireAuthorizationRight(kRight);
    EXPECT_EQ(backend->definitions.value(kRight), custom);
    EXPECT_EQ(backend->setCalls, 1);

    // A definition that cannot be stored is logged.
    NS::LogCapture log;
    backend->setAnswer = FWAuthorizationInternal;
    FWInstallAuthorizationRight("io.quorv.FerrowallConfiguration.importFromBackup");
    EXPECT_TRUE(log.contains("Internal error: couldn't add the right \"io.quorv.FerrowallConfiguration.importFromBackup\" "
                             "(error -60008)"));
}

TEST_F(AuthorizationRights, RequestsCarryRightsThenPathsAndTheEnvironmentInOrder)
{
    const struct {
        const char* name;
        QStringList rights;
        QStringList paths;
        QString prompt;
        QString icon;
        QList<FWAuthorizationItem> expectedRights;
        QList<FWAuthorizationItem> expectedEnvironment;
    } cases[] = {
        {"a right with prompt and icon", {kRight}, {}, "Unlock the preferences", "/icons/lock.png",
         {{kRight, {}, 0}},
         {{"prompt", "Unlock the preferences", 0}, {"icon", "/icons/lock.png", 0}}},
        {"two paths, no environment", {}, {"/opt/a b", "/srv/ü"}, "", "",
         {{kAdmin, "/opt/a b", 0}, {kAdmin, QString("/srv/ü").toUtf8(), 0}},
         {}},
        {"icon only", {kRight, "x.y"}, {"/p"}, "", "/i",
         {{kRight, {}, 0}, {"x.y", {}, 0}, {kAdmin, "/p", 0}},
         {{"icon", "/i", 0}}},
    };
    for (const auto& c : cases) {
        backend->requests.clear();
        EXPECT_TRUE(FWAcquireAuthorizationRights(c.rights, c.paths, c.prompt, c.icon)) << c.name;
        ASSERT_EQ(backend->requests.size(), 1) << c.name;
        EXPECT_EQ(backend->requests[0].rights, c.expectedRights) << c.name;
        EXPECT_EQ(backend->requests[0].environment, c.expectedEnvironment) << c.name;
        EXPECT_EQ(backend->requests[0].flags, FWAuthorizationFlagInteractionAllowed | FWAuthorizationFlagExtendRights);
    }
    // Every named right was defined on the way.
    EXPECT_TRUE(backend->definitions.contains("x.y"));
}

TEST_F(AuthorizationRights, NothingAskedForRefusedOrCanceledAnswersNil)
{
    EXPECT_FALSE(FWAcquireAuthorizationRights({}, {}, "prompt", "icon"));
    EXPECT_TRUE(backend->requests.isEmpty());
    for (FWAuthorizationStatus answer : {FWAuthorizationDenied, FWAuthorizationCanceled, FWAuthorizationInternal}) {
        backend->copyAnswer = answer;
        EXPECT_FALSE(FWAcquireAuthorizationRights({kRight}, {}, {}, {})) << answer;
        EXPECT_FALSE(FWAcquireAuthorizationRightWithPrompt(kRight, "p", {})) << answer;
        EXPECT_FALSE(FWAcquireAuthorizationRight(kRight)) << answer;
    }
    backend->copyAnswer = FWAuthorizationSuccess;
    FWAuthorizationRef granted = FWAcquireAuthorizationRights({kRight}, {"/etc"}, {}, {});
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->rights().size(), 2);
    EXPECT_TRUE(FWAcquireAuthorizationRightWithPrompt(kRight, "p", "i"));
}

TEST(LinuxAuthorizationRights, DefinitionsLiveInThePolicyFileAndRootIsAnAdministrator)
{
    fwtest::PrivateRoot root;
    FWSetAuthorizationBackend(nullptr);
    std::shared_ptr<FWAuthorizationBackend> system = FWCurrentAuthorizationBackend();
    const QString file = NS::Paths::resolve("/Library/Ferrowall/AuthorizationRights.plist");
    QFile::remove(file);
    EXPECT_EQ(system->rightGet(kRight, nullptr), FWAuthorizationDenied);
    FWInstallAuthorizationRight(kRight);
    QVariantMap definition;
    EXPECT_EQ(system->rightGet(kRight, &definition), FWAuthorizationSuccess);
    EXPECT_EQ(definition.value("group"), "admin");
    EXPECT_EQ(definition.value("timeout"), 0);
    if (geteuid() == 0 && getuid() == 0) {
        // Root needs no polkit action of its own: polkit decides only rights it knows as actions.
        EXPECT_EQ(system->copyRights({{"io.quorv.FerrowallConfiguration.test", {}, 0}}, {}, 0), FWAuthorizationSuccess);
    }
    QFile::remove(file);
}

} // namespace
