// Memory running out inside every public entry: the Nth allocation of the
// entry's thread (operator new of this program, or the kernel heap under the
// library's allocator) fails, for each N the entry reaches. The entry answers
// -1 (StartLibrary and EndLibrary may take their fatal exit instead), the log
// names the shortage, the same call made again works, and after the end
// nothing is left: the library's own block count is 0 and, under the
// sanitizers, the leak check is clean. Each case runs in a child process of
// its own, in a folder of its own.
#include <gtest/gtest.h>

#include <zarvo/api.h>
#include "core/base/memory.h"
#include "core/base/sysstate.h"
#include "platform/dsound/dsound.h"
#include "platform/gdi/font_source.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/heap.h"
#include "support/image_fixtures.h"
#include "support/library_fixture.h"
#include "support/sanitizers.h"
#include "support/sound_fixtures.h"
#include "support/thread_count.h"
#include "support/wait_until.h"

#include <ftw.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#if defined(ZARVO_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Only allocations made by the thread that armed the count are counted, so
// the Nth is the same one in every run whatever the library's other threads do.
thread_local bool t_counting = false;
std::atomic<long> g_seen{0};
long g_failAt = 0;  // 0 counts without failing
std::atomic<bool> g_fired{false};

bool TakeAllocation()
{
    if (!t_counting) return false;
    if (++g_seen != g_failAt) return false;
    g_fired = true;
    return true;
}

void Arm(long failAt)
{
    g_seen = 0;
    g_fired = false;
    g_failAt = failAt;
    SetHeapFailureHook(TakeAllocation);
    t_counting = true;
}

void Disarm()
{
    t_counting = false;
    SetHeapFailureHook(nullptr);
}

} // namespace

// The replacements below pair malloc with free themselves; the compiler sees
// only the operators it inlines.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (TakeAllocation()) throw std::bad_alloc();
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

int g_graph = -1;
int g_sound = -1;

// The start the entries after StartLibrary find: windowed 320x240 at 32
// bits under the manual clock, with a graph and a sound loaded.
void PrepareStart()
{
    ResetLibraryProcessState();
    // The null sound device mixes on the caller's thread: no audio thread
    // can hold a lock at a fork, so every case finds the locks free.
    SelectSoundOutput(SoundOutputChoice::NullOnly);
    UseManualClock(100000, 20);
    SysState.DoubleStartAllowed = 1;
    SetScreenMode(320, 240, 32, 60);
    SelectWindowMode(ZV_WINDOW_MODE_WINDOWED);
}

bool Start()
{
    PrepareStart();
    if (StartLibrary() != 0) return false;
    SysState.ActiveFlag = 1;
    SelectDrawTarget(ZV_SCREEN_BACK);
    g_graph = LoadGraphFile("g.bmp", 0);
    g_sound = LoadSoundFile("s.wav", 1, -1);
    return g_graph != -1 && g_sound != -1;
}

void WriteFixtures()
{
    BmpSpec bmp;
    bmp.width = 8;
    bmp.height = 8;
    bmp.pixels.assign(8 * 8 * 3, 0x5A);
    WriteFileBytes("g.bmp", WriteBmp(bmp));
    WriteFileBytes("s.wav", WriteWav(PcmFmtBody(1, 22050, 16), RampPcm16(2205)));
}

struct Entry {
    const char* name;
    bool started;         // runs on a started library; else before StartLibrary
    int (*call)();
    // Start-up and shutdown: the documented fatal exit may end them, and each
    // case prepares its own library, so the shutdown finds the threads a start made.
    bool startOrEnd;
    // A shortage the entry absorbs, still answering as the plain run did,
    // is named in the log all the same (the shutdown completes and answers 0).
    bool namesAbsorbedShortage = false;
    // A switch of the screen: after a failed one the screen it had still
    // takes lines, text and presents, and so does the one the same call
    // then switches to.
    bool switchesScreen = false;
};

const Entry kEntries[] = {
    {"StartLibrary", false, [] { return StartLibrary(); }, true},
    {"PumpMessages", true, [] { return PumpMessages(); }, false},
    {"SelectDirect3D", false, [] { return SelectDirect3D(0); }, false},
    {"GetMillisecondClock", true, [] { return static_cast<int>(GetMillisecondClock() & 0xFFFF); }, false},
    {"WriteLogText", true, [] { return WriteLogText("text\n"); }, false},
    {"GetRandomNumber", true, [] { return GetRandomNumber(10); }, false},
    {"GetPadInputBits", true, [] { return GetPadInputBits(ZV_PAD_1 | ZV_PAD_KEYBOARD); }, false},
    {"AssignPadKeys", true, [] { return AssignPadKeys(ZV_PAD_1, ZV_PAD_DOWN, ZV_KEY_S, -1, -1, -1); }, false},
    {"GetColorValue", true, [] { return static_cast<int>(GetColorValue(10, 20, 30) & 0xFFFF); }, false},
    {"PresentScreen", true, [] { return PresentScreen(); }, false},
    {"EraseScreen", true, [] { return EraseScreen(); }, false},
    {"SelectBlendMode", true, [] { return SelectBlendMode(ZV_BLEND_ALPHA, 128); }, false},
    {"SelectBrightness", true, [] { return SelectBrightness(128, 128, 128); }, false},
    {"SelectDrawTarget", true, [] { return SelectDrawTarget(ZV_SCREEN_BACK); }, false},
    {"LoadGraphFile", true, [] { return LoadGraphFile("g.bmp", 0); }, false},
    {"DrawGraphAt", true, [] { return DrawGraphAt(1, 1, g_graph, 1); }, false},
    {"DrawGraphRotated", true, [] { return DrawGraphRotated(20, 20, 1.5, 0.5, g_graph, 1, 0); }, false},
    {"DrawGraphRotatedPivot", true, [] { return DrawGraphRotatedPivot(20, 20, 2, 2, 1.5, 0.5, g_graph, 1, 1); }, false},
    {"DrawLineSegment", true, [] { return DrawLineSegment(0, 0, 30, 10, 0xFFFFFF, 3); }, false},
    {"DrawCircleShape", true, [] { return DrawCircleShape(20, 20, 8, 0xFFFFFF, 1); }, false},
    {"DrawFormattedText", true, [] { return DrawFormattedText(0, 0, 0xFFFFFF, "%s %d", "Ab", 12); }, false},
    {"QueryGraphSize", true, [] { int w, h; return QueryGraphSize(g_graph, &w, &h); }, false},
    {"DropAllGraphImageHandles", true, [] { return DropAllGraphImageHandles(); }, false},
    {"StartSound", true, [] { return StartSound(g_sound, ZV_PLAY_BACKGROUND, 1); }, false},
    {"HaltSound", true, [] { return HaltSound(g_sound); }, false},
    {"SetSoundVolume", true, [] { return SetSoundVolume(128, g_sound); }, false},
    {"EndLibrary", true, [] { return EndLibrary(); }, true, true},
    {"SelectWindowMode", true, [] { return SelectWindowMode(ZV_WINDOW_MODE_FULL_SCREEN); }, false, false, true},
    {"SetScreenMode", true, [] { return SetScreenMode(640, 480, 32, 60); }, false, false, true},
    {"LoadSoundFile", true, [] { return LoadSoundFile("s.wav", 2, -1); }, false},
};

// What one case saw, sent back whole through a pipe.
struct Outcome {
    long n;           // the allocation that failed; 0 for the run where none does; -1 ends the sweep
    int exitStatus;   // -1 while the case answered; else how its process ended (-2 hung)
    int answer;
    int fired;        // the Nth allocation was reached and failed
    long reached;     // allocations the entry made on its thread
    int shortageLogged;
    int blocksLeft;   // library blocks the failed call left behind
    int leaks;        // the sanitizer's leak check after the failed call
    int again;        // the same call made again, nothing failing
    int threw;        // an exception came out of the entry
    int drewBefore;   // the screen took a line, text and a present after the call
    int drewAfter;    // ... and after the same call made again
};

// A line, text and a present on the screen the library has now.
int ScreenTakesDrawing()
{
    return DrawLineSegment(0, 0, 30, 10, 0xFFFFFF, 1) == 0 && DrawFormattedText(0, 20, 0xFFFFFF, "%s", "Ab") == 0 &&
                   PresentScreen() == 0
               ? 1
               : 0;
}

bool LogNamesShortage(const std::string& log)
{
    return Contains(log, "確保に失敗");
}

// What the log gained since it was `before` bytes long; a start begins it anew.
std::string LogSince(std::size_t before)
{
    const std::string log = ReadLogFile();
    return log.size() >= before ? log.substr(before) : log;
}

bool SendAll(int fd, const Outcome& out)
{
    return write(fd, &out, sizeof out) == sizeof out;
}

bool ReadAll(int fd, Outcome* out, std::chrono::steady_clock::duration limit)
{
    std::size_t got = 0;
    WaitUntil(
        [&] {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return false;
            const ssize_t n = read(fd, reinterpret_cast<char*>(out) + got, sizeof *out - got);
            if (n <= 0) return true;
            got += static_cast<std::size_t>(n);
            return got == sizeof *out;
        },
        limit, std::chrono::milliseconds(1));
    return got == sizeof *out;
}

// One case, in a process forked from the prepared one, so every case starts
// from the same state.
[[noreturn]] void RunCase(const Entry& e, long failAt, int fd)
{
    if (e.startOrEnd && (e.started ? !Start() : (PrepareStart(), false))) _exit(3);
    const std::size_t logBefore = ReadLogFile().size();
    const int blocksBefore = AllocState.BlockCount;
    Outcome out{};
    out.n = failAt;
    out.exitStatus = -1;
    Arm(failAt);
    try {
        out.answer = e.call();
    } catch (...) {
        out.threw = 1;
    }
    Disarm();
    out.fired = g_fired ? 1 : 0;
    out.reached = g_seen;
    out.shortageLogged = LogNamesShortage(LogSince(logBefore)) ? 1 : 0;
    // A shutdown that stopped part way may have freed some already.
    out.blocksLeft = std::max(0, AllocState.BlockCount - blocksBefore);
#if defined(ZARVO_TEST_ASAN)
    // The check is the dearest part of a case: only the shortages are checked.
    if (out.fired != 0) out.leaks = __lsan_do_recoverable_leak_check();
#endif
    // Drawing costs a case more than the switch: only the plain run and
    // the failed switches draw.
    const bool draws = e.switchesScreen && (failAt == 0 || out.answer == -1);
    if (draws) out.drewBefore = ScreenTakesDrawing();
    try {
        out.again = e.call();
    } catch (...) {
        out.threw |= 2;
    }
    if (draws) out.drewAfter = ScreenTakesDrawing();
    if (!SendAll(fd, out)) _exit(4);
    _exit(0);
}

// Every N up to what the entry reaches. StartLibrary makes thousands (two
// for each event of the API lock's queue), each case a whole start: it takes
// its first allocations, a stride through the rest, the last, and the end of
// the lock's creation. Under the sanitizers, whose leak check makes a case
// several times dearer, each entry takes about four Ns spread over its allocations,
// the first and the last included; the plain build takes them all up to 150,
// and beyond that a stride that keeps about 150 (a mode switch or a whole
// start and end costs a good tenth of a second a case). The window mode's
// switch takes every N in the plain build, some 460: a single one of them,
// where the screen is torn down and not yet made again, is enough to leave
// the program without a screen, and a stride passes it by. The screen
// mode's switch rebuilds the same way and keeps the stride.
std::vector<long> NsToSweep(const Entry& e, long reached)
{
    std::vector<long> ns;
    const bool start = std::string(e.name) == "StartLibrary";
#if defined(ZARVO_TEST_ASAN)
    const long stride = start ? 4999 : std::max(1L, (reached + 3) / 4);
    const long first = stride == 1 ? reached : 1;
#else
    const bool every = std::string(e.name) == "SelectWindowMode";
    const long stride = start ? 1499 : every ? 1 : std::max(1L, (reached + 149) / 150);
    const long first = stride == 1 ? reached : std::min(reached, 3L);
#endif
    for (long n = 1; n <= first; ++n) ns.push_back(n);
    for (long n = first + stride; n < reached; n += stride) ns.push_back(n);
    if (start) {
        for (long n : {8192L, 8193L, 8201L, 8202L}) {
            if (n < reached) ns.push_back(n);
        }
    }
    if (reached > first) ns.push_back(reached);
    return ns;
}

// The prepared process: the fixtures and (but for start-up and shutdown) a
// started library, from which every case of the entry is forked in turn.
[[noreturn]] void RunEntry(const Entry& e, int fd)
{
    WriteFixtures();
    if (!e.startOrEnd && (e.started ? !Start() : (PrepareStart(), false))) _exit(3);
    // A second thread could hold a lock that a forked case then waits for.
    if (ThreadCountSettled(1) != 1) _exit(7);
    std::vector<long> ns{0};
    for (std::size_t i = 0; i < ns.size(); ++i) {
        int fds[2];
        if (pipe(fds) != 0) _exit(5);
        const std::size_t logBefore = ReadLogFile().size();
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) _exit(6);
        if (child == 0) {
            close(fds[0]);
            RunCase(e, ns[i], fds[1]);
        }
        close(fds[1]);
        Outcome out{};
        const bool answered = ReadAll(fds[0], &out, kOutcomeDeadline);
        close(fds[0]);
        if (!answered) kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (!answered) {
            out = Outcome{};
            out.n = ns[i];
            out.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? -2 : 128 + WTERMSIG(status);
            out.shortageLogged = LogNamesShortage(LogSince(logBefore)) ? 1 : 0;
        }
        if (!SendAll(fd, out)) _exit(4);
        if (i == 0 && answered) ns = NsToSweep(e, out.reached), ns.insert(ns.begin(), 0);
    }
    Outcome end{};
    end.n = -1;
    SendAll(fd, end);
    _exit(0);
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*)
{
    return remove(path);
}

// The outcomes of the entry's cases in order, the plain run first.
std::vector<Outcome> SweepEntry(const Entry& e, bool* ended, int* status)
{
    std::vector<Outcome> outcomes;
    *ended = false;
    char dir[] = "/tmp/zarvo-shortage-XXXXXX";
    if (mkdtemp(dir) == nullptr) return outcomes;
    int fds[2];
    if (pipe(fds) != 0) return outcomes;
    // What the test's output holds must not be written again by a child.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return outcomes;
    if (child == 0) {
        close(fds[0]);
        if (chdir(dir) != 0) _exit(2);
        RunEntry(e, fds[1]);
    }
    close(fds[1]);
    Outcome out{};
    // Each case has its own deadline in the prepared process.
    while (ReadAll(fds[0], &out, 2 * kOutcomeDeadline)) {
        if (out.n == -1) {
            *ended = true;
            break;
        }
        outcomes.push_back(out);
    }
    close(fds[0]);
    if (!*ended) kill(child, SIGKILL);
    waitpid(child, status, 0);
    nftw(dir, RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
    return outcomes;
}

class MemoryShortageTest : public testing::TestWithParam<Entry> {
protected:
    // Reading the library's font configuration takes much of a start; read
    // once here, every child finds it read.
    static void SetUpTestSuite()
    {
#if defined(ZARVO_TEST_ASAN)
        // fontconfig keeps a block of it that no pointer the leak check can
        // see leads to. Every case's check would have to look it up among
        // the suppressions, starting a symbolizer in each child.
        __lsan::ScopedDisabler keptByFontconfig;
#endif
        SystemFontSource().Open(FontRequest{});
    }
};

TEST_P(MemoryShortageTest, EveryAllocationFailingIsAnsweredAndCleanedUp)
{
    const Entry& e = GetParam();
    bool ended = false;
    int status = 0;
    const std::vector<Outcome> outcomes = SweepEntry(e, &ended, &status);
    ASSERT_TRUE(ended) << "the prepared process ended early (status " << std::hex << status << "), after "
                       << std::dec << outcomes.size() << " cases";
    ASSERT_FALSE(outcomes.empty());
    const Outcome& plain = outcomes.front();
    ASSERT_EQ(plain.exitStatus, -1) << "the entry without a shortage";
    ASSERT_EQ(plain.fired, 0);
    if (e.switchesScreen) {
        ASSERT_EQ(plain.drewBefore + plain.drewAfter, 2);
    }
    const bool answersWork = plain.answer != -1;

    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        const Outcome& c = outcomes[i];
        SCOPED_TRACE(testing::Message() << e.name << ", allocation " << c.n << " of " << plain.reached << " answered "
                                        << c.answer << ", again " << c.again << ", blocks " << c.blocksLeft << " (plain " << plain.blocksLeft << ")");
        if (c.exitStatus != -1) {
            EXPECT_TRUE(e.startOrEnd && c.exitStatus == 255) << "ended with status " << c.exitStatus;
            EXPECT_EQ(c.shortageLogged, 1);
            continue;
        }
        EXPECT_EQ(c.threw, 0);
        if (c.fired == 0) continue;  // this run took a shorter path
        if (e.switchesScreen && c.answer == -1) {
            EXPECT_EQ(c.drewBefore, 1) << "the screen the switch left";
            EXPECT_EQ(c.drewAfter, 1) << "the screen after the switch made again";
        }
        EXPECT_EQ(c.leaks, 0);
        if (answersWork) {
            EXPECT_NE(c.again, -1);
        }
        if (c.answer != -1 || !answersWork) {
            // A fall-back finished the work (or the entry always answers -1, as
            // the log's own entry does): it holds what the plain run held.
            EXPECT_EQ(c.answer != -1, answersWork);
            EXPECT_EQ(c.blocksLeft, plain.blocksLeft);
            if (e.namesAbsorbedShortage) {
                EXPECT_EQ(c.shortageLogged, 1);
            }
            continue;
        }
        EXPECT_EQ(c.shortageLogged, 1);
        EXPECT_EQ(c.blocksLeft, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(PublicEntries, MemoryShortageTest, testing::ValuesIn(kEntries),
                         [](const testing::TestParamInfo<Entry>& info) { return std::string(info.param.name); });

// A start refused for lack of memory says why on standard error even under
// ZARVO_QUIET, in one line, as the other refused starts do. The child is a
// process started afresh, so its first allocation is the API lock's.
TEST(MemoryShortageDeathTest, AStartRefusedForMemoryWritesItsLineUnderQuiet)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("ZARVO_QUIET", "1", 1);
            Arm(1);
            const int started = StartLibrary();
            Disarm();
            std::error_code ec;
            if (const char* dir = std::getenv("ZARVO_TEST_DIR")) std::filesystem::remove_all(dir, ec);
            std::_Exit(started == -1 && g_fired ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        testing::Matcher<const std::string&>(std::string(
            "Memory ran out as the program started, so it ends; Log.txt in the folder it started in says where.\n")));
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
