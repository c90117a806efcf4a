#include "foundation/Paths.h"

#include "testsupport/QtPrinters.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

// Runs a test under a root prefix and puts the previous value back.
class RootScope {
public:
    explicit RootScope(const QString& root) : m_old(qgetenv("FERROWALL_ROOT")), m_had(qEnvironmentVariableIsSet("FERROWALL_ROOT"))
    {
        qputenv("FERROWALL_ROOT", root.toUtf8());
    }
    ~RootScope()
    {
        if (m_had)
            qputenv("FERROWALL_ROOT", m_old);
        else
            qunsetenv("FERROWALL_ROOT");
    }

private:
    QByteArray m_old;
    bool m_had;
};

TEST(Paths, ResolvesUnderTheRoot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    RootScope scope(root + "/");
    EXPECT_EQ(NS::Paths::root(), root);
    struct Case {
        QString in, out;
    } cases[] = {
        {"/Library/Ferrowall", root + "/Library/Ferrowall"},
        {"/", root},
        {"/a//b/./c/", root + "/a/b/c"},
        {"/../../etc/passwd", root + "/etc/passwd"}, // cannot climb out of the root
        {root + "/Library", root + "/Library"},      // already resolved
        {"relative/x", "relative/x"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NS::Paths::resolve(c.in), c.out) << c.in.toStdString();
}

TEST(Paths, PlainRootLeavesPathsAlone)
{
    RootScope scope("/");
    EXPECT_EQ(NS::Paths::root(), "/");
    EXPECT_EQ(NS::Paths::resolve("/Library/Ferrowall"), "/Library/Ferrowall");
    EXPECT_EQ(NS::Paths::resolve("/x/../y"), "/y");
    EXPECT_FALSE(NS::Paths::homeDirectory().isEmpty());
    EXPECT_EQ(NS::Paths::homeDirectoryForUser("root"), "/root");
    EXPECT_EQ(NS::Paths::homeDirectoryForUser("no-such-user-here-x"), "");
    EXPECT_EQ(NS::Paths::expandTilde("~no-such-user-here-x/a"), "~no-such-user-here-x/a");
    EXPECT_EQ(NS::Paths::expandTilde("~root/x"), "/root/x");
}

TEST(Paths, HomeFoldersAndTildesUnderAPrivateRoot)
{
    QTemporaryDir dir;
    RootScope scope(dir.path());
    const QString home = dir.path() + "/home/" + NS::Paths::userName();
    EXPECT_EQ(NS::Paths::homeDirectory(), home);
    EXPECT_EQ(NS::Paths::homeDirectoryForUser("alice"), dir.path() + "/home/alice");
    EXPECT_EQ(NS::Paths::homeDirectoryForUser("../etc"), "");

    struct Case {
        QString in, out;
    } expand[] = {
        {"~", home},
        {"~/", home},
        {"~/Library/Logs/", home + "/Library/Logs"},
        {"~alice/Documents", dir.path() + "/home/alice/Documents"},
        {"/abs/~/x", "/abs/~/x"},
        {"rel", "rel"},
    };
    for (const Case& c : expand)
        EXPECT_EQ(NS::Paths::expandTilde(c.in), c.out) << c.in.toStdString();

    Case abbreviate[] = {
        {home, "~"},
        {home + "/", "~"},
        {home + "/Library/Logs", "~/Library/Logs"},
        {home + "x/y", home + "x/y"}, // a sibling that only shares the prefix
        {"/etc", "/etc"},
    };
    for (const Case& c : abbreviate)
        EXPECT_EQ(NS::Paths::abbreviateWithTilde(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(NS::Paths::expandTilde(NS::Paths::abbreviateWithTilde(home + "/a b")), home + "/a b");
}

TEST(Paths, RunAndTemporaryDirectoriesAreMadeOnDemand)
{
    QTemporaryDir dir;
    RootScope scope(dir.path());
    const QString run = NS::Paths::runDirectory();
    EXPECT_EQ(run, dir.path() + "/var/run/ferrowall");
    EXPECT_TRUE(QFileInfo(run).isDir());
    const QString tmp = NS::Paths::temporaryDirectory();
    EXPECT_EQ(tmp, dir.path() + "/tmp/");
    EXPECT_TRUE(QFileInfo(tmp).isDir());
}

} // namespace
