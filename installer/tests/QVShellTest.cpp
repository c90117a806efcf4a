// The shell: values reach commands only through the environment, debug mode runs nothing, output and exit
// status come back, variables go away with the shell.

#include "InstallerTestSupport.h"
#include "FWIExtensions.h"
#include "QVShell.h"
#include "foundation/Exception.h"

#include <sys/mman.h>
#include <unistd.h>

using itest::readText;

namespace {
const QStringList kAwkwardValues = {
    QStringLiteral("plain"),
    QStringLiteral("with blanks  inside"),
    QStringLiteral("quote \" and ' apostrophe"),
    QStringLiteral("dollar $HOME and $(echo nope) and `echo nope`"),
    QStringLiteral("semicolon; echo injected; #"),
    QStringLiteral("back\\slash and *glob? [x]"),
    QStringLiteral("ünïcödé and\nnewline"),
};
} // namespace

class QVShellTest : public itest::InstallerFixture {};

TEST_F(QVShellTest, ValuesReachTheCommandUnchanged)
{
    QVShell shell;
    for (const QString& value : kAwkwardValues) {
        shell.setVariable(QStringLiteral("VALUE"), value);
        EXPECT_EQ(shell.executeCommand(QStringLiteral("printf '%s' \"$VALUE\"")), 0);
        EXPECT_EQ(shell.lastCommandOutputString(), value);
    }
}

TEST_F(QVShellTest, RootCommandsUnderAPrivateRootRunAsTheUserWithTheSameContract)
{
    QVShell shell;
    shell.setRootUIDIsZero(true);
    ASSERT_TRUE(shell.requestRootShell());
    EXPECT_TRUE(shell.isRootShell());
    for (const QString& value : kAwkwardValues) {
        const QString file = itest::root() + QStringLiteral("/files/") + QString(value).replace(QLatin1Char('\n'), QLatin1Char('_'));
        QDir().mkpath(QFileInfo(file).absolutePath());
        shell.setVariable(QStringLiteral("FILE"), file);
        EXPECT_EQ(shell.executeCommand(QStringLiteral("{ echo content > \"$FILE\" && cat \"$FILE\"; } 2>&1")), 0) << value.toStdString();
        EXPECT_EQ(shell.lastCommandOutputString(), QStringLiteral("content\n"));
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(itest::root() + QStringLiteral("/injected")));
}

TEST_F(QVShellTest, ExitStatusAndOutput)
{
    QVShell shell;
    EXPECT_EQ(shell.executeCommand(QStringLiteral("exit 3")), 3);
    EXPECT_EQ(shell.lastCommandOutputString(), QString());
    EXPECT_EQ(shell.executeCommand(QStringLiteral("true")), 0);
    EXPECT_TRUE(shell.lastCommandOutput().isEmpty());
    EXPECT_EQ(shell.executeCommand(QStringLiteral("{ echo out; echo err >&2; exit 1; } 2>&1")), 1);
    EXPECT_EQ(shell.lastCommandOutputString(), QStringLiteral("out\nerr\n"));
}

TEST_F(QVShellTest, DebugModeLogsAndRunsNothing)
{
    QVShell shell;
    shell.setDebugMode(true);
    const QString file = itest::root() + QStringLiteral("/debug-file");
    shell.setVariable(QStringLiteral("FILE"), file);
    EXPECT_EQ(shell.executeCommand(QStringLiteral("touch \"$FILE\"; exit 7")), 0);
    ASSERT_TRUE(shell.requestRootShell());
    EXPECT_EQ(shell.executeCommand(QStringLiteral("touch \"$FILE\"; exit 9")), 0);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(logContains(QStringLiteral("INFO: setenv FILE=") + file));
    EXPECT_TRUE(logContains(QStringLiteral("INFO: shell: touch \"$FILE\"; exit 7")));
    EXPECT_TRUE(logContains(QStringLiteral("INFO: root shell: touch \"$FILE\"; exit 9")));
    // Writing a file as root only says what it would do.
    EXPECT_TRUE(FWIWritePlist(shell, {{"a", 1}}, "root:wheel", "0644", itest::root() + QStringLiteral("/plist")));
    EXPECT_FALSE(QFileInfo::exists(itest::root() + QStringLiteral("/plist")));
}

TEST_F(QVShellTest, LoggingCommandsShowsThemAndRunsThem)
{
    QVShell shell;
    shell.setLogCommandExecution(true);
    EXPECT_EQ(shell.executeCommand(QStringLiteral("exit 4")), 4);
    EXPECT_TRUE(logContains(QStringLiteral("INFO: shell: exit 4")));
}

TEST_F(QVShellTest, VariablesAreRemovedWithTheShell)
{
    {
        QVShell shell;
        shell.setVariable(QStringLiteral("FWI_TEST_ONE"), QStringLiteral("1"));
        shell.setVariable(QStringLiteral("FWI_TEST_TWO"), QStringLiteral("2"));
        shell.setVariable(QStringLiteral("FWI_TEST_TWO"), std::nullopt);
        EXPECT_EQ(qgetenv("FWI_TEST_ONE"), QByteArray("1"));
        EXPECT_FALSE(qEnvironmentVariableIsSet("FWI_TEST_TWO"));
    }
    EXPECT_FALSE(qEnvironmentVariableIsSet("FWI_TEST_ONE"));
}

TEST_F(QVShellTest, RootUIDHandlingIsFixedOnceAuthorised)
{
    QVShell shell;
    shell.setRootUIDIsZero(true);
    shell.setRootUIDIsZero(false);
    ASSERT_TRUE(shell.requestRootShell());
    shell.setRootUIDIsZero(false); // the same value again
    try {
        shell.setRootUIDIsZero(true);
        FAIL() << "no exception";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), QStringLiteral("NSGenericException"));
        EXPECT_EQ(e.reason(), QStringLiteral("UID handling of QVShell cannot be changed after authorization"));
    }
}

TEST_F(QVShellTest, WritesFilesWithOwnerAndMode)
{
    QVShell shell;
    ASSERT_TRUE(shell.requestRootShell());
    const QString path = itest::root() + QStringLiteral("/Library/Pre ferences/a \"b\" $c;d.plist");
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(FWIWritePlist(shell, {{"key", "value"}}, "root:wheel", "0640", path));
    EXPECT_EQ(NS::PropertyList::readFile(path).toMap().value("key").toString(), QStringLiteral("value"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther),
              QFile::Permissions(QFile::ReadGroup));
    EXPECT_TRUE(readText(path).startsWith("<?xml"));
    // A folder that is not there fails and says so.
    EXPECT_FALSE(FWIWritePlist(shell, {{"key", "value"}}, "root:wheel", "0644", itest::root() + QStringLiteral("/missing/x.plist")));
    EXPECT_TRUE(logContains(QStringLiteral("ERROR: Error writing plist: ")));
}

class QVShellRootHelperTest : public itest::InstallerFixture {
protected:
    void SetUp() override
    {
        InstallerFixture::SetUp();
        QVShell::setRootHelperProgram(QStringLiteral(FW_BINARY_DIR "/bin/qvshell_root_helper"));
        QVShell::setElevatorOverride(QStringLiteral("/usr/bin/env"));
    }
    void TearDown() override
    {
        QVShell::setRootHelperProgram(QString());
        QVShell::setElevatorOverride(QString());
        InstallerFixture::TearDown();
    }
};

TEST_F(QVShellRootHelperTest, OneHelperRunsEveryRootCommandWithItsVariables)
{
    QVShell shell;
    ASSERT_TRUE(shell.requestRootShell());
    for (const QString& value : kAwkwardValues) {
        shell.setVariable(QStringLiteral("VALUE"), value);
        EXPECT_EQ(shell.executeCommand(QStringLiteral("printf '%s' \"$VALUE\"; echo \"[$$]\" >&2")), 0);
        EXPECT_EQ(shell.lastCommandOutputString(), value);
    }
    // The helper's environment holds only what the shell set (and a fixed search path).
    EXPECT_EQ(shell.executeCommand(QStringLiteral("printf '%s' \"${FWI_TEST_SYSTEMCTL_LOG-unset}\"")), 0);
    EXPECT_EQ(shell.lastCommandOutputString(), QStringLiteral("unset"));
    EXPECT_EQ(shell.executeCommand(QStringLiteral("{ echo out; echo err >&2; exit 5; } 2>&1")), 5);
    EXPECT_EQ(shell.lastCommandOutputString(), QStringLiteral("out\nerr\n"));
    EXPECT_EQ(shell.executeCommand(QStringLiteral("pwd")), 0);
    EXPECT_EQ(shell.lastCommandOutputString(), QStringLiteral("/\n"));
    // User commands still run in this process's own shell.
    shell.setIsRootShell(false);
    EXPECT_EQ(shell.executeCommand(QStringLiteral("printf '%s' \"${FWI_TEST_SYSTEMCTL_LOG-unset}\"")), 0);
    EXPECT_EQ(shell.lastCommandOutputString(), systemctlLog());
}

TEST_F(QVShellRootHelperTest, ARefusedPasswordLeavesAUserShell)
{
    QVShell::setElevatorOverride(QStringLiteral("/bin/false"));
    QVShell shell;
    EXPECT_FALSE(shell.requestRootShell());
    EXPECT_FALSE(shell.isRootShell());
    EXPECT_FALSE(shell.isAuthorized());
    shell.setIsRootShell(true);
    EXPECT_FALSE(shell.isRootShell());
}

TEST(QVShellRequestTest, RequestsAreCheckedBeforeUse)
{
    auto frame = [](const std::vector<QByteArray>& strings, qint64 countOverride = -1) {
        QByteArray bytes;
        const quint32 count = countOverride < 0 ? quint32(strings.size()) : quint32(countOverride);
        bytes.append(reinterpret_cast<const char*>(&count), sizeof count);
        for (const QByteArray& s : strings) {
            const quint32 n = quint32(s.size());
            bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
            bytes.append(s);
        }
        return bytes;
    };
    auto decode = [](const QByteArray& bytes, std::vector<QByteArray>* out) {
        const int fd = memfd_create("request", MFD_CLOEXEC);
        EXPECT_EQ(write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        lseek(fd, 0, SEEK_SET);
        const bool ok = QVShellReadRequest(fd, out);
        close(fd);
        return ok;
    };
    std::vector<QByteArray> out;
    EXPECT_TRUE(decode(frame({"true"}), &out));
    EXPECT_EQ(out, (std::vector<QByteArray>{"true"}));
    EXPECT_TRUE(decode(frame({"cmd", "NAME", "a b;$c\n"}), &out));
    EXPECT_EQ(out, (std::vector<QByteArray>{"cmd", "NAME", "a b;$c\n"}));
    struct Case {
        const char* what;
        QByteArray bytes;
    } refused[] = {
        {"empty input", QByteArray()},
        {"no strings", frame({}, 0)},
        {"a name without value", frame({"cmd", "NAME"})},
        {"an empty name", frame({"cmd", "", "v"})},
        {"a name with =", frame({"cmd", "A=B", "v"})},
        {"NUL in the command", frame({QByteArray("a\0b", 3)})},
        {"NUL in a value", frame({"cmd", "N", QByteArray("a\0b", 3)})},
        {"too many strings", frame({"cmd"}, 4097)},
        {"a string beyond the input", frame({"cmd"}).left(10)},
        {"a string above 1 MiB", frame({QByteArray((1 << 20) + 1, 'x')})},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(decode(c.bytes, &out)) << c.what;
}
