// Rights of the configuration app: defined for administrators when missing, existing definitions kept, and
// requests built with their rights, paths, prompt and icon; against a scripted policy backend, and the Linux
// backend's policy file and its questions to polkit (through a stand-in for pkcheck).

#include "FWAuthorizationRights.h"

#include "SystemFilesFixture.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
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

TEST(LinuxAuthorizationRights, DefinitionsLiveInThePolicyFile)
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
    QFile::remove(file);
}

// The Linux backend against a stand-in for pkcheck that records its arguments (one per line, "--" after each
// call) and answers the status the test gives it.
class PolkitRights : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        program = scratch.filePath("pkcheck");
        writeText(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$FW_TEST_PKCHECK_LOG\"\n"
                           "echo -- >> \"$FW_TEST_PKCHECK_LOG\"\nexit \"$(cat \"$FW_TEST_PKCHECK_STATUS\")\"\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("FW_TEST_PKCHECK_LOG", QFile::encodeName(scratch.filePath("calls")));
        qputenv("FW_TEST_PKCHECK_STATUS", QFile::encodeName(scratch.filePath("status")));
        answer(0);
        FWSetAuthorizationBackend(nullptr);
        FWSetPolkitCheckProgram(program);
    }
    void TearDown() override
    {
        FWSetPolkitCheckProgram(QString());
        qunsetenv("FW_TEST_PKCHECK_LOG");
        qunsetenv("FW_TEST_PKCHECK_STATUS");
    }
    static void writeText(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    void answer(int status) { writeText(scratch.filePath("status"), QByteArray::number(status)); }
    // The argument lists of the calls so far, and forgets them.
    QList<QStringList> calls()
    {
        QFile f(scratch.filePath("calls"));
        QList<QStringList> result;
        if (f.open(QIODevice::ReadOnly)) {
            QStringList current;
            for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
                if (line == "--") {
                    result << current;
                    current.clear();
                } else {
                    current << line;
                }
            }
        }
        QFile::remove(scratch.filePath("calls"));
        return result;
    }
    static QString subject()
    {
        QFile stat("/proc/self/stat");
        EXPECT_TRUE(stat.open(QIODevice::ReadOnly));
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return QString("%1,%2,%3").arg(getpid()).arg(QString::fromLatin1(fields.value(19))).arg(getuid());
    }

    fwtest::PrivateRoot root;
    QTemporaryDir scratch;
    QString program;
};

// The daemon asks polkit about its caller as the caller's connection named it: the process id with the start
// time read when it connected. Asked later from /proc, a caller that had gone would be replaced by whatever
// process got its id since.
TEST_F(PolkitRights, ACallerIsNamedByTheStartTimeItConnectedWith)
{
    answer(0);
    EXPECT_TRUE(FWPolkitAuthorizesProcess(kRight, 4242, 987654, 1000));
    EXPECT_EQ(calls(), (QList<QStringList>{{"--action-id", kRight, "--process", "4242,987654,1000"}}));
    answer(1);
    EXPECT_FALSE(FWPolkitAuthorizesProcess(kRight, 4242, 987654, 1000));
    calls();
    EXPECT_FALSE(FWPolkitAuthorizesProcess(kRight, 4242, -1, 1000)) << "no start time: no answer";
    EXPECT_FALSE(FWPolkitAuthorizesProcess(kRight, 0, 987654, 1000));
    EXPECT_TRUE(calls().isEmpty()) << "polkit is not asked about a process that cannot be named surely";
}

TEST_F(PolkitRights, EachRightIsAskedOfPolkitWithThePromptAndTheIcon)
{
    const QString prompt = "Ferrowall wants to \"unlock\" $HOME; rm -rf /";
    EXPECT_TRUE(FWAcquireAuthorizationRightWithPrompt(kRight, prompt, "/opt/Ferrowall/lock icon.png"));
    EXPECT_EQ(calls(), (QList<QStringList>{{"--action-id", kRight, "--process", subject(), "--allow-user-interaction",
                                            "--detail", "polkit.message", prompt,
                                            "--detail", "polkit.icon_name", "/opt/Ferrowall/lock icon.png"}}));
    // Two rights and a path: one question each, the path's right as polkit's administrator action.
    EXPECT_TRUE(FWAcquireAuthorizationRights({kRight, "io.quorv.FerrowallConfiguration.importFromBackup"}, {"/etc/x"}, {}, {}));
    const QList<QStringList> three = calls();
    ASSERT_EQ(three.size(), 3);
    EXPECT_EQ(three[0].value(1), kRight);
    EXPECT_EQ(three[1].value(1), "io.quorv.FerrowallConfiguration.importFromBackup");
    EXPECT_EQ(three[2].value(1), "org.freedesktop.policykit.exec");
}

TEST_F(PolkitRights, WhatPolkitDoesNotGrantIsRefused)
{
    // Each refusal says whether a person was asked: nobody could be (no authentication agent, polkit's
    // daemon unreachable), the person dismissed the dialog, or polkit said no.
    const struct {
        int status;
        const char* meaning;
        FWAuthorizationStatus reported;
    } refusals[] = {{1, "not authorized", FWAuthorizationDenied},
                    {2, "authentication needed and nobody to ask", FWAuthorizationInteractionNotAllowed},
                    {3, "dialog dismissed", FWAuthorizationCanceled},
                    {127, "an error", FWAuthorizationInteractionNotAllowed},
                    {126, "polkit unreachable", FWAuthorizationInteractionNotAllowed}};
    for (const auto& r : refusals) {
        answer(r.status);
        FWAuthorizationStatus reported = FWAuthorizationSuccess;
        EXPECT_FALSE(FWAcquireAuthorizationRightWithPrompt(kRight, "p", {}, &reported)) << r.meaning;
        EXPECT_EQ(reported, r.reported) << r.meaning;
        EXPECT_EQ(calls().size(), 1) << r.meaning;
    }
    // The first refusal ends the request.
    answer(1);
    EXPECT_FALSE(FWAcquireAuthorizationRights({kRight, "io.quorv.FerrowallConfiguration.importFromBackup"}, {}, {}, {}));
    EXPECT_EQ(calls().size(), 1);
}

TEST_F(PolkitRights, WithoutPolkitNothingIsGrantedNotEvenToAnAdministrator)
{
    NS::LogCapture log;
    FWSetPolkitCheckProgram(scratch.filePath("missing/pkcheck"));
    for (const char* right : FWConfigurationRightNames) {
        FWAuthorizationStatus reported = FWAuthorizationSuccess;
        EXPECT_FALSE(FWAcquireAuthorizationRight(right, &reported)) << right;
        EXPECT_EQ(reported, FWAuthorizationInteractionNotAllowed) << "nobody could be asked: " << right;
    }
    EXPECT_FALSE(FWAcquireAuthorizationRights({}, {"/etc"}, {}, {}));
    EXPECT_TRUE(log.contains("Authorization refused: polkit is not installed"));
    EXPECT_TRUE(calls().isEmpty());
}

} // namespace
