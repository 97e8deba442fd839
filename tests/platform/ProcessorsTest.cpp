// The processor count pools are sized by follows the affinity mask, not the machine.
#include <gtest/gtest.h>

#include <sched.h>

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

} // namespace
} // namespace vell
