#include "foundation/Clock.h"
#include "foundation/Log.h"

#include "testsupport/QtPrinters.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <unistd.h>

namespace {

TEST(Log, LinesCarryTimeProgramAndPid)
{
    NS::Clock::useVirtualTime(0);
    NS::LogCapture capture;
    NS::Log("Loaded %lu rules from %@", 3u, QStringLiteral("/tmp/rules"));
    NS::Clock::useRealTime();

    ASSERT_EQ(capture.messages(), QStringList{"Loaded 3 rules from /tmp/rules"});
    NS::LogRecord record = capture.records().first();
    EXPECT_EQ(record.pid, qint64(getpid()));
    EXPECT_EQ(record.program, NS::logProgramName());
    EXPECT_EQ(record.time, NS::Date(0));
    QRegularExpression layout(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\S+)\[(\d+)\] Loaded 3 rules from /tmp/rules$)");
    auto match = layout.match(record.line());
    ASSERT_TRUE(match.hasMatch()) << record.line().toStdString();
    EXPECT_EQ(match.captured(1), NS::logProgramName());
    EXPECT_EQ(match.captured(2).toLongLong(), qint64(getpid()));
}

TEST(Log, ProgramNameCanBeSet)
{
    const QString old = NS::logProgramName();
    EXPECT_FALSE(old.isEmpty());
    NS::setLogProgramName("fwd");
    NS::LogCapture capture;
    NS::Log("hello");
    EXPECT_TRUE(capture.records().first().line().contains(QStringLiteral(" fwd[")));
    NS::setLogProgramName(old);
}

TEST(Log, CaptureCollectsFromAllThreadsAndRestoresThePreviousSink)
{
    QStringList outer;
    NS::LogSink previous = NS::setLogSink([&](const NS::LogRecord& r) { outer << r.message; });
    {
        NS::LogCapture capture;
        constexpr int Threads = 4, PerThread = 50;
        std::latch start(Threads);
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < PerThread; ++i)
                    NS::Log("thread %d line %d", t, i);
            });
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(capture.messages().size(), Threads * PerThread);
        EXPECT_TRUE(capture.contains("thread 3 line 49"));
    }
    NS::Log("after");
    NS::setLogSink(std::move(previous));
    EXPECT_EQ(outer, QStringList{"after"});
}

} // namespace
