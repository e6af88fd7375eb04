// Memory running out inside every public entry: the Nth allocation of the
// entry's thread (operator new of this program, or the kernel heap under the
// library's allocator) fails, for each N the entry reaches. The entry answers
// -1 (EndLibrary may take its fatal exit instead; a refused StartLibrary
// says so in its one line), the log names the shortage, the same call made
// again works, and nothing is left: the library's own block count is as
// before, no descriptor stays open and, under the sanitizers, the leak check
// is clean. A screen switch that fails leaves the screen it had, which shows
// what is drawn on it, and the same switch made again switches. Each case
// runs in a child process of its own, in a folder of its own.
#include <gtest/gtest.h>

#include <zarvo/api.h>
#include "core/base/memory.h"
#include "core/base/sysstate.h"
#include "graphics/backend.h"
#include "graphics/drawstate.h"
#include "graphics/screen.h"
#include "platform/display/display.h"
#include "platform/dsound/dsound.h"
#include "platform/gdi/font_source.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/heap.h"
#include "support/image_fixtures.h"
#include "support/library_fixture.h"
#include "support/refusing_new.h"
#include "support/sanitizers.h"
#include "support/sound_fixtures.h"
#include "support/thread_count.h"
#include "support/wait_until.h"

#include <dirent.h>
#include <ftw.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

bool RefuseAllocation(std::size_t) { return TakeAllocation(); }

namespace {

int g_graph = -1;
int g_sound = -1;

struct Entry {
    const char* name;
    bool started;         // runs on a started library; else before StartLibrary
    int (*call)();
    // Start-up and shutdown: the documented fatal exit may end the shutdown,
    // and each case prepares its own library, so the shutdown finds the
    // threads a start made.
    bool startOrEnd;
    // A shortage the entry absorbs, still answering as the plain run did,
    // is named in the log all the same (the shutdown completes and answers 0).
    bool namesAbsorbedShortage = false;
    // A switch of the screen: a failed one leaves the screen it had, which
    // still shows what is drawn, and the same call made again switches.
    bool switchesScreen = false;
    // The library runs on the Direct3D device, else on the software renderer.
    bool direct3D = false;
    // The library starts full screen, else windowed.
    bool fullScreen = false;
    // The tests the entry's cases are dealt to, every shards-th N to each,
    // so the long sweeps run side by side.
    int shards = 1;
};

bool IsStart(const Entry& e)
{
    return e.startOrEnd && !e.started;
}

// The start the entries after StartLibrary find: 320x240 at 32 bits under
// the manual clock, windowed or full screen, with a graph and a sound loaded.
void PrepareStart(const Entry& e)
{
    ResetLibraryProcessState();
    // The null sound device mixes on the caller's thread: no audio thread
    // can hold a lock at a fork, so every case finds the locks free.
    SelectSoundOutput(SoundOutputChoice::NullOnly);
    UseManualClock(100000, 20);
    SysState.DoubleStartAllowed = 1;
    SelectDirect3D(e.direct3D ? 1 : 0);
    SetScreenMode(320, 240, 32, 60);
    SelectWindowMode(e.fullScreen ? ZV_WINDOW_MODE_FULL_SCREEN : ZV_WINDOW_MODE_WINDOWED);
}

bool Start(const Entry& e)
{
    PrepareStart(e);
    if (StartLibrary() != 0) return false;
    // The cases read each presented picture itself; SDL's renderer scaling
    // every one to the window would cost them a fifth of their time.
    SetDisplayPresenter(nullptr);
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

const Entry kEntries[] = {
    {.name = "StartLibrary", .started = false, .call = [] { return StartLibrary(); }, .startOrEnd = true, .shards = 2},
    {.name = "StartLibrary_Direct3D", .started = false, .call = [] { return StartLibrary(); }, .startOrEnd = true,
     .direct3D = true, .shards = 2},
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
    {.name = "SelectWindowModeToFullScreen", .started = true,
     .call = [] { return SelectWindowMode(ZV_WINDOW_MODE_FULL_SCREEN); }, .startOrEnd = false, .switchesScreen = true,
     .shards = 2},
    {.name = "SelectWindowModeToWindowed", .started = true,
     .call = [] { return SelectWindowMode(ZV_WINDOW_MODE_WINDOWED); }, .startOrEnd = false, .switchesScreen = true,
     .fullScreen = true, .shards = 2},
    {.name = "SetScreenMode", .started = true, .call = [] { return SetScreenMode(640, 480, 32, 60); },
     .startOrEnd = false, .switchesScreen = true, .shards = 2},
    {.name = "SelectWindowModeToFullScreen_Direct3D", .started = true,
     .call = [] { return SelectWindowMode(ZV_WINDOW_MODE_FULL_SCREEN); }, .startOrEnd = false, .switchesScreen = true,
     .direct3D = true, .shards = 4},
    {.name = "SelectWindowModeToWindowed_Direct3D", .started = true,
     .call = [] { return SelectWindowMode(ZV_WINDOW_MODE_WINDOWED); }, .startOrEnd = false, .switchesScreen = true,
     .direct3D = true, .fullScreen = true, .shards = 3},
    {.name = "SetScreenMode_Direct3D", .started = true, .call = [] { return SetScreenMode(640, 480, 32, 60); },
     .startOrEnd = false, .switchesScreen = true, .direct3D = true, .shards = 4},
    {"LoadSoundFile", true, [] { return LoadSoundFile("s.wav", 2, -1); }, false},
};

// One test's part of an entry's sweep: shard `shard` of the entry's shards.
// Under the sanitizers each entry takes a few Ns, in one test.
struct Sweep {
    const Entry* entry;
    int shard;
    int shards;
};

std::vector<Sweep> Sweeps()
{
    std::vector<Sweep> sweeps;
    for (const Entry& e : kEntries) {
#if defined(ZARVO_TEST_ASAN)
        const int shards = 1;
#else
        const int shards = e.shards;
#endif
        for (int k = 0; k < shards; ++k) sweeps.push_back(Sweep{&e, k, shards});
    }
    return sweeps;
}

std::string SweepName(const Sweep& s)
{
    std::string name = s.entry->name;
    if (s.shards > 1) name += "_" + std::to_string(s.shard + 1) + "of" + std::to_string(s.shards);
    return name;
}

void PrintTo(const Sweep& s, std::ostream* os)
{
    if (s.shards == 1) {
        *os << "every case";
    } else {
        *os << "shard " << s.shard + 1 << " of " << s.shards;
    }
}

// What the program sees of its screen.
struct ScreenFacts {
    int windowed;
    int fullScreenWindow;  // the main window covers the display
    RECT window;           // where the main window's client area is
    int width;
    int height;
    int bits;
    int device;  // the Direct3D device draws
    int target;  // the draw target
    bool operator==(const ScreenFacts& o) const
    {
        return windowed == o.windowed && fullScreenWindow == o.fullScreenWindow && window.left == o.window.left &&
               window.top == o.window.top && window.right == o.window.right && window.bottom == o.window.bottom &&
               width == o.width && height == o.height && bits == o.bits && device == o.device &&
               target == o.target;
    }
};

void PrintTo(const ScreenFacts& f, std::ostream* os)
{
    *os << (f.windowed == 1 ? "windowed" : "full screen")
        << (f.fullScreenWindow == 1 ? " (window covers the display)" : "") << " client (" << f.window.left << ", "
        << f.window.top << ")-(" << f.window.right << ", " << f.window.bottom << ") " << f.width << "x" << f.height
        << "x" << f.bits << (f.device == 1 ? " Direct3D" : " software") << " target " << f.target;
}

ScreenFacts ReadScreenFacts()
{
    ScreenFacts f{};
    f.windowed = SysState.WindowModeFlag;
    f.fullScreenWindow = IsWindowFullScreen(SysState.MainWindow) ? 1 : 0;
    GetWindowRect(SysState.MainWindow, &f.window);
    ReadScreenModeInfo(&f.width, &f.height, &f.bits);
    f.device = IsGraphicsDeviceReady();
    f.target = DrawState.DrawTarget;
    return f;
}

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
    int answerAgain;  // the same call made again, nothing failing
    int threw;        // an exception came out of the entry
    int drewBefore;   // the screen showed what was drawn after the call
    int drewAfter;    // ... and after the same call made again
    int descriptorsLeft;  // descriptors the call left open,
    int descriptorsAgain; // and with the same call made again
    ScreenFacts before;   // the screen before the call,
    ScreenFacts after;    // after it,
    ScreenFacts again;    // and after the same call made again
    long screenFrom;      // the start's allocations while it set up the screen,
    long screenTo;
    long surfacesFrom;    // and while it made the screen's surfaces
    long surfacesTo;
    int exitReasons;      // lines for the user the start wrote,
    int memoryReasons;    // and of them, that memory ran out
};

// Where the drawing check looks in the presented picture.
constexpr int kProbeX = 100;
constexpr int kProbeY = 100;

// A line, text and a filled circle of `rgb` drawn on the screen the library
// has now and presented: 1 when every call answered 0 and the picture shown
// has the circle. Answers alone do not tell a dead screen from a live one.
int ScreenShowsDrawing(std::uint32_t rgb)
{
    const ZvColorValue colour = GetColorValue((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    // A screen-mode change leaves the front screen the target, whose
    // drawing a timer shows later: the back screen is presented at once.
    if (SelectDrawTarget(ZV_SCREEN_BACK) != 0) return 0;
    if (DrawLineSegment(0, 0, 30, 10, colour, 1) != 0 || DrawFormattedText(0, 20, colour, "%s", "Ab") != 0 ||
        DrawCircleShape(kProbeX, kProbeY, 8, colour, 1) != 0 || PresentScreen() != 0) {
        return 0;
    }
    int w = 0;
    int h = 0;
    const std::uint32_t* shown = GetLastPresentedPixels(&w, &h);
    if (shown == nullptr || kProbeX >= w || kProbeY >= h) return 0;
    return (shown[static_cast<std::size_t>(kProbeY) * w + kProbeX] & 0xFFFFFF) == rgb ? 1 : 0;
}

int OpenDescriptors()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// What a start or a switch writes, watched on its way to the debugger
// output: where the screen and its surfaces are made (the allocations made
// by then; only the plain run's count) and the lines that tell the user why
// the program ends.
std::atomic<long> g_screenFrom{0};
std::atomic<long> g_screenTo{0};
std::atomic<long> g_surfacesFrom{0};
std::atomic<long> g_surfacesTo{0};
std::atomic<int> g_exitReasons{0};
std::atomic<int> g_memoryReasons{0};

void MarkFirst(std::atomic<long>& mark)
{
    if (mark == 0) mark = g_seen.load();
}

void WatchOutput(const char* text)
{
    if (std::strstr(text, "DirectDraw 関連の初期化を行います") != nullptr) MarkFirst(g_screenFrom);
    if (std::strstr(text, "DirectDraw 関連の初期化は正常に終了しました") != nullptr) g_screenTo = g_seen.load();
    if (std::strstr(text, "出力画面用の DirectDrawSurface を作成します") != nullptr) MarkFirst(g_surfacesFrom);
    if (std::strstr(text, "出力画面用の DirectDrawSurface の作成は正常に終了しました") != nullptr) {
        g_surfacesTo = g_seen.load();
    }
    for (const char* start : {"Memory ran out", "The ", "This program"}) {
        if (std::strncmp(text, start, std::strlen(start)) == 0) ++g_exitReasons;
    }
    if (std::strcmp(text, "Memory ran out as the program started, so it ends; Log.txt in the folder it started in "
                          "says where.\n") == 0) {
        ++g_memoryReasons;
    }
    // On to the output as without the watch, with the same allocations
    // (which the sweep fails as well).
    SetDebugOutputSink(nullptr);
    OutputDebugStringA(text);
    SetDebugOutputSink(WatchOutput);
}

bool LogNamesShortage(const std::string& log)
{
    return Contains(log, "確保に失敗");
}

// The log's length. Every case of an entry writes to the same log, so a
// case reads only what it wrote, not all its predecessors' lines again.
std::size_t LogSize()
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size("Log.txt", ec);
    return ec ? 0 : static_cast<std::size_t>(size);
}

// What the log gained since it was `before` bytes long; a start begins it anew.
std::string LogSince(std::size_t before)
{
    std::ifstream in("Log.txt", std::ios::binary);
    if (LogSize() >= before) in.seekg(static_cast<std::streamoff>(before));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SendAll(int fd, const Outcome& out)
{
    return write(fd, &out, sizeof out) == sizeof out;
}

// How long a case may go without answering before it counts as hung. Cases
// cost unalike: the costliest of a full-screen switch took 0.47 s of CPU on
// an idle core, seven times its neighbours, and over 30 s on a two-core
// machine whose cores each ran a busy loop beside the plain tests.
constexpr std::chrono::seconds kCaseDeadline{10 * kOutcomeDeadline};

bool ReadAll(int fd, Outcome* out, std::chrono::steady_clock::duration limit)
{
    // Blocks until the case answers: a case's time is mostly its process,
    // and a sleep between looks would add to every one of them.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t got = 0;
    while (got < sizeof *out) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        const ssize_t n = read(fd, reinterpret_cast<char*>(out) + got, sizeof *out - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// One case, in a process forked from the prepared one, so every case starts
// from the same state.
[[noreturn]] void RunCase(const Entry& e, long failAt, int fd)
{
    if (e.startOrEnd && (e.started ? !Start(e) : (PrepareStart(e), false))) _exit(3);
    if (e.switchesScreen || IsStart(e)) SetDebugOutputSink(WatchOutput);
    // A start makes its log anew.
    const std::size_t logBefore = IsStart(e) ? 0 : LogSize();
    const int blocksBefore = AllocState.BlockCount;
    const int descriptorsBefore = OpenDescriptors();
    Outcome out{};
    out.n = failAt;
    out.exitStatus = -1;
    if (e.switchesScreen) out.before = ReadScreenFacts();
    Arm(failAt);
    try {
        out.answer = e.call();
    } catch (...) {
        out.threw = 1;
    }
    Disarm();
    SetDebugOutputSink(nullptr);
    out.fired = g_fired ? 1 : 0;
    out.reached = g_seen;
    out.screenFrom = g_screenFrom;
    out.screenTo = g_screenTo;
    out.surfacesFrom = g_surfacesFrom;
    out.surfacesTo = g_surfacesTo;
    out.exitReasons = g_exitReasons;
    out.memoryReasons = g_memoryReasons;
    out.shortageLogged = LogNamesShortage(LogSince(logBefore)) ? 1 : 0;
    // A shutdown that stopped part way may have freed some already.
    out.blocksLeft = std::max(0, AllocState.BlockCount - blocksBefore);
    out.descriptorsLeft = OpenDescriptors() - descriptorsBefore;
#if defined(ZARVO_TEST_ASAN)
    // The check is the dearest part of a case: only the shortages are checked.
    if (out.fired != 0) out.leaks = __lsan_do_recoverable_leak_check();
#endif
    // Drawing costs a case more than the switch: only the plain run and
    // the failed switches draw.
    const bool draws = e.switchesScreen && (failAt == 0 || out.answer == -1);
    // A start that absorbed a shortage still makes the screen it was asked for.
    if (e.switchesScreen || (IsStart(e) && out.answer == 0)) out.after = ReadScreenFacts();
    if (draws) out.drewBefore = ScreenShowsDrawing(0xFF0000);
    try {
        out.answerAgain = e.call();
    } catch (...) {
        out.threw |= 2;
    }
    out.descriptorsAgain = OpenDescriptors() - descriptorsBefore;
    if (e.switchesScreen) out.again = ReadScreenFacts();
    if (draws) out.drewAfter = ScreenShowsDrawing(0x00FF00);
    if (!SendAll(fd, out)) _exit(4);
    _exit(0);
}

// Every N up to what the entry reaches, or a stride through them: the first
// ones, every stride-th and the last. Under the sanitizers, whose leak check
// makes a case several times dearer, each entry takes about four Ns spread
// over its allocations; the plain build takes them all up to 150, and beyond
// that a stride that keeps about 150 (a mode switch or a whole start costs a
// tenth of a second a case).
//
// The screen's switches take every N in the plain build, 100 to 320 each:
// a single one of them, where the screen is torn down and not yet made again,
// is enough to leave the program without a screen, and a stride passes it by.
// Under the sanitizers they also take four spread over where the screen's
// surfaces are made, whose failures are the ones answered with a clean-up.
//
// StartLibrary makes some 8,700 (two for each event of the API lock's
// queue), each case a whole start. Besides the stride and the end of the
// lock's creation, it takes every N while the screen's surfaces are made (a
// surface that could not be made ended the process) and every tenth through
// the rest of the screen's start; under the sanitizers, four of the surfaces'
// and a few of the screen's. The plain run's log lines mark where those are.
//
// The whole-and-shuffled run of the program repeats what ctest's run of each
// entry found, case for case: there each entry takes the sanitizers' few
// (dealt to its shards as the whole list is), which show the sweep still
// holds among the program's other tests.
std::vector<long> NsToSweep(const Entry& e, const Outcome& plain)
{
    const long reached = plain.reached;
    std::vector<long> ns;
    const bool start = IsStart(e);
    auto spread = [](long from, long to, long count) { return std::max(1L, (to - from + count) / count); };
#if defined(ZARVO_TEST_ASAN)
    const bool thorough = false;
#else
    const bool thorough = !GTEST_FLAG_GET(shuffle);
#endif
    long stride = start ? 4999 : spread(1, reached, 4);
    long first = stride == 1 ? reached : 1;
    long screenStride = 200;
    long surfacesStride = spread(plain.surfacesFrom, plain.surfacesTo, 4);
    if (thorough) {
        stride = start ? 1499 : e.switchesScreen ? 1 : spread(1, reached, 150);
        first = stride == 1 ? reached : std::min(reached, 3L);
        screenStride = 10;
        surfacesStride = 1;
    }
    for (long n = 1; n <= first; ++n) ns.push_back(n);
    for (long n = first + stride; n < reached; n += stride) ns.push_back(n);
    if (start) {
        for (long n : {8192L, 8193L, 8201L, 8202L}) ns.push_back(n);
        for (long n = plain.screenFrom; n > 0 && n <= plain.screenTo; n += screenStride) ns.push_back(n);
    }
    for (long n = plain.surfacesFrom; n > 0 && n <= plain.surfacesTo; n += surfacesStride) ns.push_back(n);
    if (reached > first) ns.push_back(reached);
    std::sort(ns.begin(), ns.end());
    ns.erase(std::unique(ns.begin(), ns.end()), ns.end());
    while (!ns.empty() && ns.back() > reached) ns.pop_back();
    return ns;
}

// Every shards-th N from the shard's own place on: neighbouring Ns cost
// alike, so the shards of an entry take about as long as each other.
std::vector<long> ShardOf(const std::vector<long>& ns, const Sweep& s)
{
    std::vector<long> mine;
    for (std::size_t i = static_cast<std::size_t>(s.shard); i < ns.size(); i += static_cast<std::size_t>(s.shards)) {
        mine.push_back(ns[i]);
    }
    return mine;
}

// The prepared process: the fixtures and (but for start-up and shutdown) a
// started library, from which the plain run and every case of the sweep's
// shard are forked in turn.
[[noreturn]] void RunEntry(const Sweep& sweep, int fd)
{
    const Entry& e = *sweep.entry;
    // The process's threads before the library starts any: its own, and a
    // sanitizer runtime's helper, which the fork starts again.
    const std::size_t idle = ThreadCount();
    WriteFixtures();
    if (!e.startOrEnd && (e.started ? !Start(e) : (PrepareStart(e), false))) _exit(3);
    // A second thread could hold a lock that a forked case then waits for.
    if (ThreadCountSettled(idle) != idle) _exit(7);
    std::vector<long> ns{0};
    for (std::size_t i = 0; i < ns.size(); ++i) {
        int fds[2];
        if (pipe(fds) != 0) _exit(5);
        const std::size_t logBefore = LogSize();
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) _exit(6);
        if (child == 0) {
            close(fds[0]);
            RunCase(e, ns[i], fds[1]);
        }
        close(fds[1]);
        Outcome out{};
        const bool answered = ReadAll(fds[0], &out, kCaseDeadline);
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
        if (i == 0 && answered) ns = ShardOf(NsToSweep(e, out), sweep), ns.insert(ns.begin(), 0);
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

// The outcomes of the shard's cases in order, the plain run first.
std::vector<Outcome> SweepEntry(const Sweep& sweep, bool* ended, int* status)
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
        RunEntry(sweep, fds[1]);
    }
    close(fds[1]);
    Outcome out{};
    // Each case has its own deadline in the prepared process.
    while (ReadAll(fds[0], &out, 2 * kCaseDeadline)) {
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

class MemoryShortageTest : public testing::TestWithParam<Sweep> {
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
    const Entry& e = *GetParam().entry;
    bool ended = false;
    int status = 0;
    const std::vector<Outcome> outcomes = SweepEntry(GetParam(), &ended, &status);
    ASSERT_TRUE(ended) << "the prepared process ended early (status " << std::hex << status << "), after "
                       << std::dec << outcomes.size() << " cases";
    ASSERT_FALSE(outcomes.empty());
    const Outcome& plain = outcomes.front();
    ASSERT_EQ(plain.exitStatus, -1) << "the entry without a shortage";
    ASSERT_EQ(plain.fired, 0);
    if (e.switchesScreen) {
        ASSERT_EQ(plain.drewBefore + plain.drewAfter, 2);
        ASSERT_NE(plain.after, plain.before) << "the plain run switches";
    }
    const bool answersWork = plain.answer != -1;

    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        const Outcome& c = outcomes[i];
        SCOPED_TRACE(testing::Message() << e.name << ", allocation " << c.n << " of " << plain.reached << " answered "
                                        << c.answer << ", again " << c.answerAgain << ", blocks " << c.blocksLeft
                                        << " (plain " << plain.blocksLeft << ")");
        if (c.exitStatus != -1) {
            // Only the shutdown may end the process, through its fatal exit.
            EXPECT_TRUE(e.startOrEnd && e.started && c.exitStatus == 255)
                << (c.exitStatus == -2 ? "hung: no answer in " + std::to_string(kCaseDeadline.count()) + " s"
                                       : "ended with status " + std::to_string(c.exitStatus));
            EXPECT_EQ(c.shortageLogged, 1);
            continue;
        }
        EXPECT_EQ(c.threw, 0);
        if (c.fired == 0) continue;  // this run took a shorter path
        if (e.switchesScreen && c.answer == -1) {
            EXPECT_EQ(c.after, c.before) << "the screen the failed switch left";
            EXPECT_EQ(c.drewBefore, 1) << "drawing on the screen the failed switch left";
            EXPECT_EQ(c.again, plain.after) << "the screen the same call switched to";
            EXPECT_EQ(c.drewAfter, 1) << "drawing on the screen the same call switched to";
        } else if (e.switchesScreen || (IsStart(e) && c.answer == 0)) {
            EXPECT_EQ(c.after, plain.after) << "the screen made by an entry that absorbed the shortage";
        }
        EXPECT_EQ(c.leaks, 0);
        // A start or a switch made again after the failure leaves open what
        // it leaves when it works at once (a start opens the system's devices
        // for good).
        if (e.switchesScreen || IsStart(e)) {
            EXPECT_EQ(c.descriptorsAgain, plain.descriptorsAgain) << "descriptors left open";
        }
        if (answersWork) {
            // A handle made again differs from the plain run's.
            if (e.switchesScreen || e.startOrEnd) {
                EXPECT_EQ(c.answerAgain, plain.answer);
            } else {
                EXPECT_NE(c.answerAgain, -1);
            }
        }
        if (c.answer != -1 || !answersWork) {
            // A fall-back finished the work (or the entry always answers -1, as
            // the log's own entry does): it holds what the plain run held.
            EXPECT_EQ(c.answer != -1, answersWork);
            EXPECT_EQ(c.blocksLeft, plain.blocksLeft);
            EXPECT_EQ(c.descriptorsLeft, plain.descriptorsLeft);
            if (e.namesAbsorbedShortage) {
                EXPECT_EQ(c.shortageLogged, 1);
            }
            continue;
        }
        EXPECT_EQ(c.shortageLogged, 1);
        EXPECT_EQ(c.blocksLeft, 0);
        if (IsStart(e)) {
            EXPECT_EQ(c.exitReasons, 1) << "lines for the user";
            EXPECT_EQ(c.memoryReasons, 1) << "the line that says memory ran out";
        } else {
            EXPECT_LE(c.descriptorsLeft, 0) << "descriptors left open";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PublicEntries, MemoryShortageTest, testing::ValuesIn(Sweeps()),
                         [](const testing::TestParamInfo<Sweep>& info) { return SweepName(info.param); });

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
