// The vertical-blank waits of the presents on a display clock of the test's
// own: where a wait ends in the display's frame, and that it sleeps there
// instead of reading the beam over and over.
#include <gtest/gtest.h>

#include <zarvo/api.h>
#include "graphics/screen.h"
#include "platform/display/display.h"
#include "support/library_fixture.h"

#include <cstdint>

namespace {

// Every read of the display clock moves it on by a microsecond, as real
// reads take time; a sleep moves it by the time asked for.
std::uint64_t g_now = 0;
int g_reads = 0;
int g_sleeps = 0;

std::uint64_t ReadTestClock()
{
    ++g_reads;
    return g_now++;
}

void SleepTestClock(std::uint64_t microseconds)
{
    ++g_sleeps;
    g_now += microseconds;
}

// 60 Hz: a frame of 16,666 us whose blank begins on line 480 of 525.
constexpr std::uint64_t kPeriod = 16666;
constexpr std::uint64_t kBlankStart = (kPeriod * 480 + 524) / 525;
constexpr std::uint64_t kFrameBase = 600 * kPeriod;

class PresentWaitTest : public StartedLibraryTest<640, 480> {
protected:
    void SetUp() override
    {
        StartedLibraryTest::SetUp();
        SetDisplayClock(ReadTestClock, SleepTestClock);
    }
    void TearDown() override
    {
        SetDisplayClock(nullptr, nullptr);
        StartedLibraryTest::TearDown();
    }
    void StartAt(std::uint64_t phase)
    {
        g_now = kFrameBase + phase;
        g_reads = 0;
        g_sleeps = 0;
    }
};

} // namespace

TEST_F(PresentWaitTest, WaitsEndWhereTheBlankBeginsAndSleepUntilThen)
{
    const struct {
        const char* what;
        std::uint64_t phase;  // where in the frame the wait starts
        int count;
        std::uint64_t end;    // from the start of the frame the wait started in
    } cases[] = {
        {"mid-frame, one blank", 5000, 1, kBlankStart},
        {"in a blank, one blank: the next one", kBlankStart + 200, 1, kPeriod + kBlankStart},
        {"mid-frame, two blanks", 5000, 2, kPeriod + kBlankStart},
        {"mid-frame, count 0: this frame's blank", 5000, 0, kBlankStart},
        {"in a blank, count 0: at once", kBlankStart + 200, 0, kBlankStart + 200},
        {"negative count: at once", 5000, -1, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartAt(c.phase);
        EXPECT_EQ(WaitVerticalBlanks(c.count), 0);
        EXPECT_GE(g_now, kFrameBase + c.end);
        EXPECT_LE(g_now, kFrameBase + c.end + 8);
        // A beam read per pass would be thousands of reads in a frame.
        EXPECT_LE(g_reads, 4 * (c.count > 0 ? c.count : 1));
    }
}

// A program that never chose a target draws on the front screen; its
// presents are paced by the same sleeping wait.
TEST_F(PresentWaitTest, FrontScreenPresentSleepsUntilTheNextBlank)
{
    ASSERT_EQ(SelectDrawTarget(ZV_SCREEN_FRONT), 0);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        StartAt(3000);
        EXPECT_EQ(PresentScreen(), 0);
        EXPECT_GE(g_now, kFrameBase + kBlankStart);
        EXPECT_LE(g_now, kFrameBase + kBlankStart + 8);
        EXPECT_EQ(g_sleeps, 1);
        EXPECT_LE(g_reads, 4);
    }
}

// The wait still runs the message loop: a window closed meanwhile ends it
// with -1.
TEST_F(PresentWaitTest, AWindowClosedBeforeTheWaitAnswersMinusOne)
{
    StartAt(5000);
    QueueWindowClose(window);
    EXPECT_EQ(WaitVerticalBlanks(1), -1);
}
