// The real daemon is killed (SIGKILL) sixty times while a signed client streams acknowledged changes: at
// arbitrary moments, right when a save begins to write its new file, and after a save is known to be
// complete; at the end its disk is full. After every kill the main file decodes and holds the first n changes
// of the stream with none missing, and the restarted daemon has at least those: nothing a completed save held
// is ever lost, and no later change survives while an earlier one is gone.

#include "EndToEnd.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <poll.h>
#include <random>
#include <sys/inotify.h>

namespace {

using namespace fwtest::e2e;

const QString kPrefix = QStringLiteral("/opt/stream/");

class DaemonKills : public DaemonEndToEnd {
protected:
    // The stream's rules in the main file: n when they are exactly the first n, -1 when the file does not
    // decode, -2 when one is missing (0 while there is no file yet).
    int streamInFile()
    {
        if (!QFileInfo::exists(configurationFile))
            return 0;
        QVariantMap information;
        NS::Ref<FWDConfiguration> stored = FWDReadSettingsArchive(configurationFile, false, &information);
        if (!stored || !information.isEmpty())
            return -1;
        QSet<int> numbers;
        for (const FWRuleRef& rule : stored->storedRules())
            if (rule->processPath().startsWith(kPrefix))
                numbers.insert(rule->processPath().mid(kPrefix.size()).toInt());
        int n = 0;
        while (numbers.contains(n))
            ++n;
        return n == numbers.size() ? n : -2;
    }

    // Waits until a save creates its new file in the configuration folder; false when none came.
    bool saveBegins(int watch)
    {
        alignas(inotify_event) char buffer[4096];
        for (int waits = 0; waits < 300; ++waits) {
            pollfd p{watch, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && std::string(event->name).ends_with(".saving"))
                    return true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

    // Waits until the stream client has had <count> changes acknowledged; false when it stopped short.
    static bool acknowledged(Program& stream, size_t count)
    {
        return patiently([&] { return stream.count("inserted ") >= count; });
    }
};

TEST_F(DaemonKills, NothingASaveCompletedIsLostToKillsOrAFullDisk)
{
    const QString folder = QFileInfo(configurationFile).absolutePath();
    const std::string prefix = kPrefix.toStdString();
    std::mt19937 random(37);
    int saved = 0; // the stream's changes a completed save is known to hold
    int roundsWithAWrite = 0;

    // Starts the daemon and a client that streams changes to it; checks that the daemon came back with
    // everything saved.
    auto restart = [&](std::unique_ptr<Program>& fwd, const std::vector<std::string>& argv) {
        fwd = std::make_unique<Program>(argv);
        EXPECT_TRUE(fwd->eventuallyLogs("Ferrowall Daemon started")) << fwd->output() << host->log();
        // A bounded stream per start: enough for every kind of round, while the store stays the size a
        // restart reads quickly however fast the daemon takes changes.
        auto stream = std::make_unique<Program>(std::vector<std::string>{client, "stream", prefix, "60"});
        EXPECT_TRUE(patiently([&] { return stream->output().find('\n') != std::string::npos; }));
        const std::string held = stream->output().substr(0, stream->output().find('\n'));
        const int n = held.rfind("holds ", 0) == 0 ? std::stoi(held.substr(6)) : -1;
        EXPECT_GE(n, saved) << held << " after a save of " << saved << ": " << fwd->output();
        return std::make_pair(std::move(stream), n);
    };
    // After a kill: the main file decodes, holds a prefix of the stream, and no less than before.
    auto afterKill = [&](std::unique_ptr<Program>& fwd) {
        ::kill(fwd->pid(), SIGKILL);
        fwd->wait();
        const int inFile = streamInFile();
        ASSERT_GE(inFile, saved) << "the main file lost changes or does not decode (" << inFile << ")";
        saved = inFile;
    };

    std::unique_ptr<Program> fwd;
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int round = 0; round < 60 && !HasFailure(); ++round) {
        auto [stream, next] = restart(fwd, {daemon});
        ASSERT_GE(next, 0);
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, folder.toLocal8Bit().constData(), IN_CREATE), 0);
        switch (round % 4) {
        case 0: { // after a save that holds what was acknowledged before it
            const size_t count = 1 + random() % 20;
            ASSERT_TRUE(acknowledged(*stream, count)) << stream->output();
            ASSERT_TRUE(patiently([&] { return streamInFile() >= next + int(count); })) << fwd->output();
            break;
        }
        case 1: // the moment a save begins to write
            ASSERT_TRUE(acknowledged(*stream, 1)) << stream->output();
            ASSERT_TRUE(saveBegins(watch)) << fwd->output();
            ++roundsWithAWrite;
            break;
        default: // after an arbitrary number of acknowledged changes
            ASSERT_TRUE(acknowledged(*stream, random() % 40)) << stream->output();
            break;
        }
        ::close(watch);
        afterKill(fwd);
    }
    EXPECT_GT(saved, 60);
    EXPECT_GE(roundsWithAWrite, 15);

    // A full disk (a file size limit, with the signal ignored so the write fails instead): the saves that no
    // longer fit fail and are reported, the last saved file stays, and the next start has everything in it.
    for (int round = 0; round < 3 && !HasFailure(); ++round) {
        const long blocks = long(QFileInfo(configurationFile).size() + 2000) / 512 + 1;
        auto [stream, next] = restart(fwd, {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) +
                                                             " && exec \"$0\"", daemon});
        ASSERT_GE(next, 0);
        ASSERT_TRUE(fwd->eventuallyLogs("could not save the configuration file")) << fwd->output();
        EXPECT_EQ(::waitpid(fwd->pid(), nullptr, WNOHANG), 0) << "the daemon ended on a full disk";
        afterKill(fwd);
    }
    EXPECT_GE(restart(fwd, {daemon}).second, saved);
}

} // namespace
