#include "QVDigestExtensions.h"
#include "QVPipeOutputBuffer.h"
#include "QVSmallPlatformExtensions.h"

#include "appkit/Screen.h"
#include "foundation/Exception.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Starts /bin/sh -c `script` with its standard output on the buffer's pipe.
pid_t spawnWriter(QVPipeOutputBuffer& buffer, const char* script)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, buffer.writeFileDescriptor(), 1);
    const char* argv[] = {"/bin/sh", "-c", script, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    buffer.closeWritingEnd();
    return pid;
}

} // namespace

TEST(PipeOutputBuffer, CollectsEverythingOrGivesUpAfterTwoSeconds)
{
    auto silent = QVPipeOutputBuffer::buffer();
    const pid_t quiet = spawnWriter(*silent, "exit 0");
    const auto nothing = silent->data();
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->isEmpty());
    waitpid(quiet, nullptr, 0);

    // More than a pipe holds: the child finishes before anyone asks for the data.
    auto big = QVPipeOutputBuffer::buffer();
    const pid_t writer = spawnWriter(*big, "head -c 300000 /dev/zero");
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    const auto all = big->data();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 300000);
    EXPECT_EQ(big->data(), all); // the first output stays

    auto held = QVPipeOutputBuffer::buffer();
    const pid_t holder = spawnWriter(*held, "exec sleep 4");
    EXPECT_FALSE(held->data());
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
}

TEST(Digests, LowerCaseHex)
{
    EXPECT_EQ(QVDigestExtensions::sha1Digest({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(QVDigestExtensions::md5Digest({}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(QVDigestExtensions::md5Digest("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    const QString md5 = QVDigestExtensions::md5Digest(QByteArray(1000, '\xff'));
    EXPECT_EQ(md5, md5.toLower());
    EXPECT_EQ(QVDigestExtensions::sha1Digest("abc").size(), 40);
}

TEST(UserAgent, FallbacksAndEncoding)
{
    QVUserAgentParts parts;
    parts.applicationVersion = "3.7.1";
    parts.frameworkName = "QtNetwork";
    parts.frameworkVersion = "6.4.2";
    parts.system = "Linux";
    parts.systemVersion = "6.1.0-amd64";
    parts.architecture = "x86_64";
    parts.model = QString::fromUtf8("Think,Pad Ü");
    EXPECT_EQ(QVUserAgentString(parts),
              QString::fromUtf8("UnkownApp/3.7.1 QtNetwork/6.4.2 Linux/6.1.0%2Damd64 (x86_64) (Think%2CPad%20Ü)"));
    EXPECT_EQ(QVUserAgentString({}), "UnkownApp/UnkownAppVersion UnkownFramework/UnkownFrameworkVersion "
                                     "UnknownSystem/UnknownSystemVersion (UnknownArchitecture) (UnknownModel)");
    const QString current = QVDefaultUserAgentStringIncludingModelIdentifier();
    EXPECT_EQ(current, QVDefaultUserAgentStringIncludingModelIdentifier());
    QHash<QString, QString> headers;
    QVSetDefaultUserAgentStringIncludingModelIdentifier(headers);
    EXPECT_EQ(headers.value("User-Agent"), current);
}

TEST(SimpleTags, TagsAreRemovedWithTheRangesOfTheirText)
{
    const struct {
        const char* text;
        const char* result;
        QHash<QString, NS::Range> ranges;
    } cases[] = {
        {"Click <link>here</link> now", "Click here now", {{"link", NS::Range{6, 4}}}},
        {"a <b>bold</b> and <i>it</i>", "a bold and it", {{"b", NS::Range{2, 4}}, {"i", NS::Range{11, 2}}}},
        {"open <x>never closed", "open <x>never closed", {}},
        {"a < b and <c> d", "a < b and <c> d", {}},
        {"<<ok>>x</ok>", "<>x", {{"ok", NS::Range{1, 2}}}},
        {"<a href>x</a href>", "<a href>x</a href>", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        QHash<QString, NS::Range> ranges;
        EXPECT_EQ(QVStringByExtractingSimpleXMLTags(QString::fromUtf8(c.text), &ranges), QString::fromUtf8(c.result)) << c.text;
        EXPECT_EQ(ranges, c.ranges) << c.text;
    }
    NS::AttributedString styled(QStringLiteral("Go <link>there</link>!"), {{"font", "bold"}});
    QHash<QString, NS::Range> ranges;
    auto result = QVAttributedStringByExtractingSimpleXMLTags(styled, &ranges);
    EXPECT_EQ(result->string(), "Go there!");
    EXPECT_EQ(ranges.value("link"), (NS::Range{3, 5}));
}

TEST(RunLoopModes, AllModesInOrder)
{
    EXPECT_EQ(QVRunLoopAllModes(), (QStringList{NS::DefaultRunLoopMode, NS::ModalPanelRunLoopMode, NS::EventTrackingRunLoopMode}));
    EXPECT_EQ(&QVRunLoopAllModes(), &QVRunLoopAllModes());
}

TEST(Screens, ByPointAndByDisplayID)
{
    NS::Screen::setScreensForTesting({NS::make<NS::Screen>(NS::Rect{{0, 0}, {1000, 800}}, NS::Rect{{0, 0}, {1000, 780}}, 1.0, 7),
                                      NS::make<NS::Screen>(NS::Rect{{1000, 0}, {800, 600}}, NS::Rect{{1000, 0}, {800, 600}}, 2.0, 9)});
    ASSERT_TRUE(QVScreenAtPoint(NS::Point{1200, 100}));
    EXPECT_EQ(QVScreenDisplayID(*QVScreenAtPoint(NS::Point{1200, 100})), 9u);
    EXPECT_FALSE(QVScreenAtPoint(NS::Point{-5, -5}));
    ASSERT_TRUE(QVScreenWithDisplayID(7));
    EXPECT_EQ(QVScreenWithDisplayID(7)->frame().size.width, 1000);
    EXPECT_FALSE(QVScreenWithDisplayID(8));
    NS::Screen::setScreensForTesting({});
}

TEST(DeallocBlocks, RunOnceUnlessRemoved)
{
    int runs = 0;
    auto owner = NS::make<NS::Object>();
    QVAddDeallocBlock(*owner, [&] { ++runs; });
    const auto removed = QVAddDeallocBlock(*owner, [&] { runs += 100; });
    QVRemoveDeallocBlock(*owner, removed);
    EXPECT_EQ(runs, 0);
    owner.reset();
    EXPECT_EQ(runs, 1);

    auto other = NS::make<NS::Object>();
    auto elsewhere = NS::make<NS::Object>();
    const auto id = QVAddDeallocBlock(*elsewhere, [] {});
    EXPECT_THROW(QVRemoveDeallocBlock(*other, id), NS::Exception);
    try {
        QVRemoveDeallocBlock(*other, id);
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::InvalidArgumentException);
        EXPECT_TRUE(e.reason().startsWith("Invalid QVDeallocationBlockIdentifier: 0x"));
    }
}
