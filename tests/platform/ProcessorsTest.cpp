// The processor count pools are sized by follows the affinity mask, not the machine.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "AffinityScope.h"
#include "TestSupport.h"
#include "platform/Processors.h"

namespace vell {
namespace {

TEST(UsableProcessorCount, FollowsTheAffinityMask) {
    cpu_set_t mask;
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(UsableProcessorCount(), CPU_COUNT(&mask));
    for (int32_t wanted : {1, 2, 3}) {
        test::TAffinityScope scope(wanted);
        ASSERT_GT(scope.Count(), 0);
        EXPECT_EQ(UsableProcessorCount(), scope.Count()) << wanted;
        // A thread started under the mask sees the same.
        int32_t seen = 0;
        std::thread([&] { seen = UsableProcessorCount(); }).join();
        EXPECT_EQ(seen, scope.Count()) << wanted;
    }
    EXPECT_EQ(UsableProcessorCount(), CPU_COUNT(&mask));
}

TEST(RunInBackground, LowersOnlyTheCallingThreadAndKeepsItInTheNormalClass) {
    const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    int nice = 0;
    int policy = -1;
    std::thread([&] {
        RunInBackground();
        nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        policy = ::sched_getscheduler(0);
    }).join();
    EXPECT_EQ(nice, 19);
    // Never the idle class: a busy machine starves it, and whoever waits for the thread waits with it.
    EXPECT_EQ(policy, SCHED_OTHER);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
}

} // namespace
} // namespace vell
