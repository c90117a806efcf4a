// Admission of connections by the peer's user: the bound of one user, the room kept for privileged users,
// and the lowering of the figures to the descriptor limit.

#include "posix/PeerLimits.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr uid_t kAlice = 4001, kBob = 4002, kCarol = 4003;

TEST(PeerLimits, OneUserCannotTakeEverythingAndRootKeepsItsRoom)
{
    ASSERT_FALSE(Posix::PeerLimits::isPrivileged(kAlice));
    ASSERT_TRUE(Posix::PeerLimits::isPrivileged(0));
    Posix::PeerLimits limits({.total = 10, .perUser = 3, .reserved = 2});
    // total 10, of which 8 for unprivileged users, 3 each at most
    struct Step {
        uid_t uid;
        bool admitted;
    } steps[] = {
        {kAlice, true}, {kAlice, true}, {kAlice, true}, {kAlice, false}, // Alice's bound
        {kBob, true},   {kBob, true},   {kBob, true},   {kCarol, true},  {kCarol, true},
        {kCarol, false},                                                  // 8 unprivileged: the rest is root's
        {0, true},      {geteuid(), true},
        {0, false},                                                       // everything taken
    };
    int index = 0;
    for (const Step& s : steps)
        EXPECT_EQ(limits.admit(s.uid), s.admitted) << "step " << index++ << ", uid " << s.uid;
    limits.release(kAlice);
    EXPECT_FALSE(limits.admit(kCarol)) << "the room Alice left is root's while everything is taken";
    limits.release(0);
    limits.release(kBob);
    EXPECT_TRUE(limits.admit(kAlice));
    EXPECT_FALSE(limits.admit(kAlice));
    limits.release(kBob);
    limits.release(kBob);
    EXPECT_TRUE(limits.admit(kCarol)) << "Carol had 2 of 3";
    EXPECT_FALSE(limits.admit(kCarol));
}

TEST(PeerLimits, FiguresFollowTheDescriptorLimit)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const Posix::PeerLimits limits({.total = 4000, .perUser = 400, .reserved = 200});
    const Posix::PeerLimits threads({.total = 4000, .perUser = 400, .reserved = 200, .boundByDescriptors = false});
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(limits.limits().total, 100u);
    EXPECT_EQ(limits.limits().perUser, 10u);
    EXPECT_EQ(limits.limits().reserved, 5u);
    EXPECT_EQ(threads.limits().total, 4000u) << "what holds no descriptor is not bound by them";
    EXPECT_EQ(threads.limits().perUser, 400u);
}

} // namespace
