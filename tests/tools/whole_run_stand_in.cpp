// A test program for the whole runs' own check (whole_run_check.sh): twelve
// tests that pass, unless STAND_IN_ENDS names a way for it to end early with
// status 0 - "in-test", inside StandIn.EndsTheProgram, or "before-tests",
// before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Ending()
{
    const char* ending = std::getenv("STAND_IN_ENDS");
    return ending != nullptr ? ending : "";
}

class StandIn : public testing::TestWithParam<int> {};

TEST_P(StandIn, Passes) { EXPECT_GE(GetParam(), 0); }

INSTANTIATE_TEST_SUITE_P(Cases, StandIn, testing::Range(0, 11));

TEST(StandIn, EndsTheProgram)
{
    if (Ending() == "in-test") std::exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (Ending() == "before-tests") return 0;
    return RUN_ALL_TESTS();
}
