// The test programs' entry. A run of a suite in which nothing passed because everything was skipped (a
// service this machine lacks) ends with 77, which CTest reports as skipped; a run with a failure always
// ends as a failure, whatever else was skipped. Every program keeps its settings, data and runtime
// folders to itself, so programs run side by side never read what another wrote.
#include <gtest/gtest.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
    vell::test::ProcessScratch();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (result == 0 && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) return 77;
    return result;
}
