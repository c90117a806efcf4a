#include "foundation/Progress.h"

#include <gtest/gtest.h>

#include <thread>

using NS::Progress;

TEST(Progress, ChildrenCountForTheirPendingUnits)
{
    auto parent = Progress::discreteProgressWithTotalUnitCount(100);
    parent->becomeCurrentWithPendingUnitCount(40);
    auto child = Progress::progressWithTotalUnitCount(10);
    auto notAChild = Progress::progressWithTotalUnitCount(10); // only the first progress made takes the units
    parent->resignCurrent();
    EXPECT_EQ(parent->children().size(), 1u);
    EXPECT_TRUE(notAChild->children().empty());

    child->setCompletedUnitCount(5);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.2);
    EXPECT_EQ(parent->completedUnitCount(), 0);
    child->setCompletedUnitCount(10);
    EXPECT_EQ(parent->completedUnitCount(), 40); // a finished child hands over its units
    EXPECT_TRUE(parent->children().empty());

    // Resigning without making a child completes the pending units at once.
    parent->becomeCurrentWithPendingUnitCount(60);
    parent->resignCurrent();
    EXPECT_EQ(parent->completedUnitCount(), 100);
    EXPECT_TRUE(parent->isFinished());
    EXPECT_FALSE(Progress::currentProgress());
}

TEST(Progress, CurrentProgressIsPerThread)
{
    auto parent = Progress::discreteProgressWithTotalUnitCount(10);
    parent->becomeCurrentWithPendingUnitCount(10);
    NS::Ref<Progress> seenElsewhere = parent;
    std::thread([&] { seenElsewhere = Progress::currentProgress(); }).join();
    EXPECT_FALSE(seenElsewhere);
    EXPECT_EQ(Progress::currentProgress(), parent);
    parent->resignCurrent();
}

TEST(Progress, CancellationRunsTheHandlerOnceAndReachesChildren)
{
    auto parent = Progress::discreteProgressWithTotalUnitCount(2);
    parent->becomeCurrentWithPendingUnitCount(1);
    auto child = Progress::progressWithTotalUnitCount(1);
    parent->resignCurrent();
    int runs = 0;
    parent->setCancellationHandler([&] { ++runs; });
    parent->cancel();
    parent->cancel();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(child->isCancelled());
    parent->setCancellationHandler([&] { runs += 10; }); // already cancelled: runs at once
    EXPECT_EQ(runs, 11);
}

TEST(Progress, FileEntriesLiveInTheUserInfo)
{
    auto progress = Progress::discreteProgressWithTotalUnitCount(0);
    progress->setFileTotalCount(3);
    progress->setFileCompletedCount(1);
    progress->setFileURL(QUrl::fromLocalFile("/tmp/x"));
    progress->setFileOperationKind(NS::ProgressFileOperationKindCopying);
    EXPECT_EQ(progress->userInfo().value(NS::ProgressFileTotalCountKey).toLongLong(), 3);
    EXPECT_EQ(progress->fileCompletedCount(), 1);
    EXPECT_EQ(progress->fileURL().toLocalFile(), "/tmp/x");
    EXPECT_EQ(progress->fractionCompleted(), 0.0);
    progress->setUserInfoObject(QVariant(), NS::ProgressFileTotalCountKey);
    EXPECT_FALSE(progress->userInfo().contains(NS::ProgressFileTotalCountKey));
}
