// A test program for the whole runs' own check (whole_run_check.sh): thirteen
// tests that pass, unless STAND_IN_ENDS names a way for it to end early with
// status 0 - "in-test", inside StandIn.EndsTheProgram, or "before-tests",
// before any test runs - or to take its time: "hangs", StandIn.Hangs waiting
// an hour, or "slow", every test half a second. With STAND_IN_RECORD it
// appends "PROCESS TEST" to that file as each test starts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string Ending()
{
    const char* ending = std::getenv("STAND_IN_ENDS");
    return ending != nullptr ? ending : "";
}

class StandIn : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (Ending() == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
};

TEST_P(StandIn, Passes) { EXPECT_GE(GetParam(), 0); }

INSTANTIATE_TEST_SUITE_P(Cases, StandIn, testing::Range(0, 11));

TEST(StandIn, EndsTheProgram)
{
    if (Ending() == "in-test") std::exit(0);
}

TEST(StandIn, Hangs)
{
    if (Ending() == "hangs") std::this_thread::sleep_for(std::chrono::hours(1));
}

class Recorder : public testing::EmptyTestEventListener {
public:
    explicit Recorder(const char* file) : file_(file) {}
    void OnTestStart(const testing::TestInfo& test) override
    {
        std::ofstream(file_, std::ios::app) << getpid() << ' ' << test.test_suite_name() << '.' << test.name() << '\n';
    }

private:
    std::string file_;
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (const char* record = std::getenv("STAND_IN_RECORD")) {
        testing::UnitTest::GetInstance()->listeners().Append(new Recorder(record));
    }
    if (Ending() == "before-tests") return 0;
    return RUN_ALL_TESTS();
}
