// The real daemon is killed (SIGKILL) again and again while a signed client streams acknowledged changes: at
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

    // The stream's rules the running daemon holds ("streamed <n>" or "gap ...").
    std::string streamInDaemon()
    {
        const std::string answer = clientSays({"streamed", kPrefix.toStdString()});
        return answer.substr(0, answer.find('\n'));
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

    // Starts the daemon and checks it came back with everything saved; answers where the stream goes on.
    auto restart = [&](std::unique_ptr<Program>& fwd, const std::vector<std::string>& argv) -> int {
        fwd = std::make_unique<Program>(argv);
        if (!fwd->eventuallyLogs("Ferrowall Daemon started")) {
            ADD_FAILURE() << fwd->output() << host->log();
            return -1;
        }
        const std::string held = streamInDaemon();
        const int n = held.rfind("streamed ", 0) == 0 ? std::stoi(held.substr(9)) : -1;
        EXPECT_GE(n, saved) << held << " after a save of " << saved << ": " << fwd->output();
        return n;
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
    for (int round = 0; round < 150 && !HasFailure(); ++round) {
        const int next = restart(fwd, {daemon});
        ASSERT_GE(next, 0);
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, folder.toLocal8Bit().constData(), IN_CREATE), 0);
        Program stream({client, "stream", prefix, std::to_string(next)});
        switch (round % 4) {
        case 0: { // after a save that holds what was acknowledged before it
            const size_t count = 1 + random() % 20;
            ASSERT_TRUE(acknowledged(stream, count)) << stream.output();
            ASSERT_TRUE(patiently([&] { return streamInFile() >= next + int(count); })) << fwd->output();
            break;
        }
        case 1: // the moment a save begins to write
            ASSERT_TRUE(acknowledged(stream, 1)) << stream.output();
            ASSERT_TRUE(saveBegins(watch)) << fwd->output();
            ++roundsWithAWrite;
            break;
        default: // after an arbitrary number of acknowledged changes
            ASSERT_TRUE(acknowledged(stream, random() % 40)) << stream.output();
            break;
        }
        ::close(watch);
        afterKill(fwd);
    }
    EXPECT_GT(saved, 150);
    EXPECT_GT(roundsWithAWrite, 30);

    // A full disk (a file size limit, with the signal ignored so the write fails instead): the saves that no
    // longer fit fail and are reported, the last saved file stays, and the next start has everything in it.
    for (int round = 0; round < 3 && !HasFailure(); ++round) {
        const long blocks = long(QFileInfo(configurationFile).size() + 2000) / 512 + 1;
        const int next = restart(fwd, {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) +
                                                            " && exec \"$0\"", daemon});
        ASSERT_GE(next, 0);
        Program stream({client, "stream", prefix, std::to_string(next)});
        ASSERT_TRUE(fwd->eventuallyLogs("could not save the configuration file")) << fwd->output();
        EXPECT_EQ(::waitpid(fwd->pid(), nullptr, WNOHANG), 0) << "the daemon ended on a full disk";
        afterKill(fwd);
    }
    ASSERT_GE(restart(fwd, {daemon}), saved);
}

} // namespace
