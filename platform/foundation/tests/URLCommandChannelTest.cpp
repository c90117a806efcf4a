// URL commands handed from a later instance to the running one: taken in order on the listener's run loop,
// refused when nobody listens, one listener per user and identifier, a dead instance's socket replaced, and
// messages past the limits cut.

#include "foundation/URLCommandChannel.h"

#include "foundation/Date.h"
#include "foundation/RunLoop.h"
#include "posix/UnixSocket.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <future>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace NS;

// Sends from another thread (the sender waits for the listener's answer) while the main loop runs.
bool sendWhileRunning(const QString& identifier, const QStringList& urls)
{
    auto sent = std::async(std::launch::async, [&] { return URLCommandChannel::sendToRunningInstance(identifier, urls); });
    QElapsedTimer safety;
    safety.start();
    while (sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && safety.elapsed() < 10000)
        RunLoop::current()->runMode(DefaultRunLoopMode, Date::now().dateByAddingTimeInterval(0.01));
    return sent.get();
}

QString identifier() { return QStringLiteral("io.quorv.test.%1").arg(::getpid()); }

TEST(URLCommandChannel, TheRunningInstanceTakesTheURLsInOrder)
{
    QStringList received;
    URLCommandChannel channel;
    ASSERT_TRUE(channel.listen(identifier(), [&](const QString& url) { received << url; }));
    EXPECT_TRUE(sendWhileRunning(identifier(), {"x-ferrowall-software-update:check-manually", "x:ü?a=1"}));
    EXPECT_EQ(received, (QStringList{"x-ferrowall-software-update:check-manually", "x:ü?a=1"}));
    // A URL with a line break would become two commands: it is not sent.
    received.clear();
    EXPECT_TRUE(sendWhileRunning(identifier(), {"x:one\nx:two", "x:three"}));
    EXPECT_EQ(received, QStringList{"x:three"});

    // One listener per user and identifier.
    URLCommandChannel second;
    EXPECT_FALSE(second.listen(identifier(), [](const QString&) {}));
    channel.stop();
    EXPECT_FALSE(QFile::exists(URLCommandChannel::socketPath(identifier())));
}

TEST(URLCommandChannel, WithoutAListenerNothingIsTaken)
{
    EXPECT_FALSE(URLCommandChannel::sendToRunningInstance(identifier() + "-none", {"x:y"}));
}

TEST(URLCommandChannel, ADeadInstancesSocketIsReplaced)
{
    const std::string path = QFile::encodeName(URLCommandChannel::socketPath(identifier() + "-dead")).toStdString();
    const int dead = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(Posix::bindUnixSocket(dead, path), 0);
    ::close(dead); // the file stays, nobody listens
    QStringList received;
    URLCommandChannel channel;
    ASSERT_TRUE(channel.listen(identifier() + "-dead", [&](const QString& url) { received << url; }));
    EXPECT_TRUE(sendWhileRunning(identifier() + "-dead", {"x:alive"}));
    EXPECT_EQ(received, QStringList{"x:alive"});
}

TEST(URLCommandChannel, MessagesAreCutAtTheLimits)
{
    const struct {
        const char* what;
        QByteArray message;
        int count;
    } cases[] = {
        {"empty lines and a line with a zero byte", QByteArray("x:a\n\n\nx:b\0c\nx:d", 15), 2},
        {"no newline at the end", "x:a", 1},
        {"more URLs than allowed", QByteArray("x:u\n").repeated(100), URLCommandChannel::kMaximumURLs},
        {"more bytes than allowed", QByteArray(URLCommandChannel::kMaximumBytes + 10, 'a'), 1},
    };
    for (const auto& c : cases) {
        const QStringList urls = URLCommandChannel::parseMessage(c.message);
        EXPECT_EQ(urls.size(), c.count) << c.what;
        for (const QString& url : urls)
            EXPECT_LE(url.size(), URLCommandChannel::kMaximumBytes) << c.what;
    }
}

} // namespace
