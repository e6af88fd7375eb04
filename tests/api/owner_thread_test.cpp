// The public entries called from a thread other than the one that started
// the library: each answers its failure value at once and logs why (once per
// entry, the count at the end), nothing hangs or crashes, and the library
// goes on for the thread that owns it.
#include <gtest/gtest.h>

#include <zarvo/api.h>
#include "core/top/api_entries.h"
#include "support/library_fixture.h"
#include "support/wait_until.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>

// Its own namespace: the program's test files also compile together.
namespace owner_thread_test {

namespace {

const std::string kRefusal = "ＺＡＲＶＯを開始したスレッド以外からは呼べません in ";

// The lines of the log that are `text` whole, past their stamps and indentation.
int LogLineCount(const std::string& text)
{
    const std::vector<std::string> lines = LogLinesWithoutStamps();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        const std::size_t start = line.find_first_not_of('\t');
        return start != std::string::npos && line.compare(start, std::string::npos, text) == 0;
    }));
}

// A thread still busy at the deadline is stuck in the library, perhaps
// holding its lock, and the fixture's end would wait for it too: the
// process ends here, with the reason, instead of hanging the suite.
[[noreturn]] void AbortAsStuck(const char* what)
{
    std::fprintf(stderr, "%s: still running after %lld s\n", what, static_cast<long long>(kOutcomeDeadline.count()));
    std::abort();
}

void AwaitOrAbort(const std::atomic<bool>& flag, const char* what)
{
    if (!WaitUntil([&] { return flag.load(); })) AbortAsStuck(what);
}

// Runs `body` on a second thread and joins it.
template <class Body>
void OnSecondThread(const char* what, Body body)
{
    std::atomic<bool> done{false};
    std::thread second([&] {
        body();
        done = true;
    });
    AwaitOrAbort(done, what);
    second.join();
}

using OwnerThreadTest = StartedLibraryTest<320, 240>;

// A library drawing through the Direct3D device, as in the scene of lines below.
class Direct3DOwnerThreadTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_EQ(StartDirect3DLibrary(320, 240, 32, ZV_WINDOW_MODE_WINDOWED), 0);
    }
    void TearDown() override
    {
        EndDirect3DLibrary();
        LibraryTest::TearDown();
    }
};

// Every entry of the public header but the clock, each true when it answered
// its failure value. EndLibrary comes last: were it obeyed, the rest would
// find the library ended.
struct Entry {
    const char* name;
    bool (*refused)();
};

const Entry kEntries[] = {
    {"StartLibrary", [] { return StartLibrary() == -1; }},
    {"PumpMessages", [] { return PumpMessages() == -1; }},
    {"SelectWindowMode", [] { return SelectWindowMode(ZV_WINDOW_MODE_WINDOWED) == -1; }},
    {"SelectDirect3D", [] { return SelectDirect3D(0) == -1; }},
    {"WriteLogText", [] { return WriteLogText("from the second thread\n") == -1; }},
    {"GetRandomNumber", [] { return GetRandomNumber(10) == -1; }},
    {"GetPadInputBits", [] { return GetPadInputBits(ZV_PAD_1 | ZV_PAD_KEYBOARD) == -1; }},
    {"AssignPadKeys", [] { return AssignPadKeys(ZV_PAD_1, ZV_PAD_BUTTON_0, ZV_KEY_Z, -1, -1, -1) == -1; }},
    {"GetColorValue", [] { return GetColorValue(10, 20, 30) == 0xFFFFFFFFu; }},
    {"PresentScreen", [] { return PresentScreen() == -1; }},
    {"SetScreenMode", [] { return SetScreenMode(320, 240, 32, 60) == -1; }},
    {"EraseScreen", [] { return EraseScreen() == -1; }},
    {"SelectBlendMode", [] { return SelectBlendMode(ZV_BLEND_ALPHA, 128) == -1; }},
    {"SelectBrightness", [] { return SelectBrightness(128, 128, 128) == -1; }},
    {"SelectDrawTarget", [] { return SelectDrawTarget(ZV_SCREEN_FRONT) == -1; }},
    {"LoadGraphFile", [] { return LoadGraphFile("missing.bmp", 0) == -1; }},
    {"DrawGraphAt", [] { return DrawGraphAt(0, 0, 0, 0) == -1; }},
    {"DrawGraphRotated", [] { return DrawGraphRotated(10, 10, 1.0, 0.5, 0, 0, 0) == -1; }},
    {"DrawGraphRotatedPivot", [] { return DrawGraphRotatedPivot(10, 10, 2, 2, 1.0, 0.5, 0, 0, 0) == -1; }},
    {"DrawLineSegment", [] { return DrawLineSegment(0, 0, 100, 80, 0xFFFFFF, 3) == -1; }},
    {"DrawCircleShape", [] { return DrawCircleShape(50, 50, 20, 0xFFFFFF, 1) == -1; }},
    {"DrawFormattedText", [] { return DrawFormattedText(0, 0, 0xFFFFFF, "%d", 1) == -1; }},
    {"QueryGraphSize",
     [] {
         int w = 0;
         int h = 0;
         return QueryGraphSize(ZV_SCREEN_BACK, &w, &h) == -1 && w == 0 && h == 0;
     }},
    {"DropAllGraphImageHandles", [] { return DropAllGraphImageHandles() == -1; }},
    {"LoadSoundFile", [] { return LoadSoundFile("missing.wav", 1, -1) == -1; }},
    {"StartSound", [] { return StartSound(0, ZV_PLAY_WAIT, 1) == -1; }},
    {"HaltSound", [] { return HaltSound(0) == -1; }},
    {"SetSoundVolume", [] { return SetSoundVolume(128, 0) == -1; }},
    {"EndLibrary", [] { return EndLibrary() == -1; }},
};
constexpr std::size_t kCount = sizeof kEntries / sizeof kEntries[0];

} // namespace

TEST_F(OwnerThreadTest, EveryEntryRefusesASecondThreadAndTheOwnerGoesOn)
{
    bool refused[kCount] = {};
    std::uint32_t clock = 0;
    OnSecondThread("the entries on the second thread", [&] {
        for (std::size_t i = 0; i < kCount; ++i) refused[i] = kEntries[i].refused();
        clock = GetMillisecondClock();
    });
    for (std::size_t i = 0; i < kCount; ++i) {
        EXPECT_TRUE(refused[i]) << kEntries[i].name;
        EXPECT_TRUE(LogHasLine(kRefusal + kEntries[i].name)) << kEntries[i].name;
    }
    EXPECT_FALSE(Contains(ReadLogFile(), "from the second thread"));
    // The clock is every thread's.
    EXPECT_GE(clock, 100000u);
    EXPECT_FALSE(Contains(ReadLogFile(), kRefusal + "GetMillisecondClock"));

    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(EraseScreen(), 0);
    EXPECT_EQ(DrawLineSegment(0, 0, 100, 80, GetColorValue(255, 255, 255), 3), 0);
    EXPECT_EQ(PresentScreen(), 0);
    EXPECT_EQ(EndLibrary(), 0);
}

// The functions the public header declares, read from the header itself.
std::set<std::string> PublicHeaderEntries()
{
    std::ifstream header(ZARVO_PUBLIC_HEADER);
    const std::regex declaration(R"(^[A-Za-z_][\w:]*\s+\**([A-Za-z_]\w*)\()");
    std::set<std::string> names;
    std::smatch match;
    for (std::string line; std::getline(header, line);) {
        if (std::regex_search(line, match, declaration)) names.insert(match[1].str());
    }
    return names;
}

// An entry the public header gains is refused to other threads only if it
// runs through the entries' common guard, which keeps its refusals by the
// library's table of entries: the header, that table and the rows above
// (which the test before calls on a second thread) name the same entries.
TEST(OwnerThreadEntries, TheGuardsTableAndTheRefusalRowsHoldEveryEntryOfThePublicHeader)
{
    const std::set<std::string> header = PublicHeaderEntries();
    ASSERT_TRUE(header.count("StartLibrary") == 1 && header.count("DrawFormattedText") == 1) << ZARVO_PUBLIC_HEADER;
    std::set<std::string> guarded(kApiEntryNames, kApiEntryNames + kApiEntryCount);
    std::set<std::string> rows;
    for (const Entry& e : kEntries) rows.insert(e.name);
    // The clock alone is open to every thread.
    guarded.insert("GetMillisecondClock");
    rows.insert("GetMillisecondClock");
    EXPECT_EQ(guarded, header);
    EXPECT_EQ(rows, header);
}

// A second thread calling in a loop: each entry logs its first refusal
// only, EndLibrary writes how many calls it refused and by entry, and the
// next start logs a first refusal again.
TEST_F(OwnerThreadTest, RefusalsAreLoggedOncePerEntryAndCountedAtTheEnd)
{
    OnSecondThread("the refused calls", [] {
        for (int i = 0; i < 500; ++i) DrawLineSegment(0, 0, 10, 10, 0xFFFFFF, 1);
        for (int i = 0; i < 3; ++i) GetColorValue(1, 2, 3);
    });
    EXPECT_EQ(LogLineCount(kRefusal + "DrawLineSegment"), 1);
    EXPECT_EQ(LogLineCount(kRefusal + "GetColorValue"), 1);
    ASSERT_EQ(EndLibrary(), 0);
    EXPECT_TRUE(LogHasLine("ＺＡＲＶＯを開始したスレッド以外からの呼び出しを 503 回拒否しました"
                           "（GetColorValue 3 回、DrawLineSegment 500 回）"));

    ASSERT_EQ(StartDrawingLibrary(320, 240, 32), 0);
    OnSecondThread("a refused call after the next start", [] { DrawLineSegment(0, 0, 10, 10, 0xFFFFFF, 1); });
    EXPECT_EQ(LogLineCount(kRefusal + "DrawLineSegment"), 1);
    ASSERT_EQ(EndLibrary(), 0);
    EXPECT_TRUE(LogHasLine("ＺＡＲＶＯを開始したスレッド以外からの呼び出しを 1 回拒否しました（DrawLineSegment 1 回）"));
    // An end with nothing refused says nothing of it.
    ASSERT_EQ(StartDrawingLibrary(320, 240, 32), 0);
    ASSERT_EQ(EndLibrary(), 0);
    EXPECT_FALSE(Contains(ReadLogFile(), "以外からの呼び出しを"));
}

// The owner waits to join a thread that ends the library: the second
// thread's EndLibrary returns, and the owner's own then ends it.
TEST_F(OwnerThreadTest, EndLibraryOnASecondThreadReturnsWhileTheOwnerJoinsIt)
{
    int answer = 0;
    OnSecondThread("EndLibrary on the second thread", [&] { answer = EndLibrary(); });
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(EndLibrary(), 0);
}

// A second thread draws lines while the owner presents frame after frame.
TEST_F(Direct3DOwnerThreadTest, LinesDrawnOnASecondThreadWhileTheOwnerPresentsAreRefused)
{
    std::atomic<bool> drawn{false};
    std::atomic<int> accepted{0};
    std::thread second([&] {
        for (int i = 0; i < 200; ++i) {
            if (DrawLineSegment(i % 320, 0, 319 - i % 320, 239, 0xFFFFFF, 1 + i % 4) != -1) ++accepted;
        }
        drawn = true;
    });
    int failedPresents = 0;
    const bool ended = WaitUntil(
        [&] {
            failedPresents += PresentScreen() != 0;
            return drawn.load();
        },
        kOutcomeDeadline, std::chrono::steady_clock::duration::zero());
    if (!ended) AbortAsStuck("lines on the second thread");
    second.join();
    EXPECT_EQ(failedPresents, 0);
    EXPECT_EQ(accepted.load(), 0);
    EXPECT_EQ(DrawLineSegment(0, 0, 319, 239, 0xFFFFFF, 2), 0);
    EXPECT_EQ(PresentScreen(), 0);
}

// Once the owner has ended the library, the thread that starts it next owns
// the entries, and the first thread is refused in turn.
TEST_F(OwnerThreadTest, StartOnAnotherThreadAfterTheEndMakesItTheOwner)
{
    ASSERT_EQ(EndLibrary(), 0);
    std::atomic<bool> started{false};
    std::atomic<bool> checked{false};
    std::atomic<bool> ended{false};
    int startAnswer = -1;
    int drawAnswer = -1;
    int endAnswer = -1;
    std::thread second([&] {
        startAnswer = StartDrawingLibrary(320, 240, 32);
        drawAnswer = DrawLineSegment(0, 0, 100, 80, 0xFFFFFF, 1);
        started = true;
        AwaitOrAbort(checked, "the first thread's checks");
        endAnswer = EndLibrary();
        ended = true;
    });
    AwaitOrAbort(started, "StartLibrary on the second thread");
    EXPECT_EQ(startAnswer, 0);
    EXPECT_EQ(drawAnswer, 0);
    EXPECT_EQ(DrawLineSegment(0, 0, 100, 80, 0xFFFFFF, 1), -1);
    EXPECT_EQ(EndLibrary(), -1);
    checked = true;
    AwaitOrAbort(ended, "EndLibrary on the second thread");
    second.join();
    EXPECT_EQ(endAnswer, 0);
}

// One thread calls EndLibrary over and over while another starts the
// library, round after round. An end before any start gives nothing up, so
// the start keeps its claim: the starter owns the library after every round,
// the looping thread is refused once it is started, and only the starter's
// own EndLibrary ends it.
using OwnerClaimTest = LibraryTest;

TEST_F(OwnerClaimTest, EndLibraryLoopingWhileAnotherThreadStartsLeavesTheStarterTheOwner)
{
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<bool> looping{false};
        std::atomic<bool> started{false};
        std::atomic<bool> done{false};
        bool refusedAfterTheStart = false;
        std::thread ender([&] {
            looping = true;
            while (!started.load()) EndLibrary();
            refusedAfterTheStart = GetRandomNumber(10) == -1;
            done = true;
        });
        AwaitOrAbort(looping, "the looping thread's first EndLibrary");
        const int startAnswer = StartDrawingLibrary(320, 240, 32);
        started = true;
        AwaitOrAbort(done, "EndLibrary looping on the second thread");
        ender.join();
        ASSERT_EQ(startAnswer, 0) << "round " << round;
        ASSERT_TRUE(refusedAfterTheStart) << "round " << round << ": the start lost its claim";
        ASSERT_EQ(DrawLineSegment(0, 0, 100, 80, 0xFFFFFF, 1), 0) << "round " << round;
        ASSERT_EQ(EndLibrary(), 0) << "round " << round;
    }
}

} // namespace owner_thread_test
