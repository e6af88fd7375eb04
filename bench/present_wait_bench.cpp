// Processor time of a program paced by PresentScreen alone, drawing on the
// front screen (the target of a program that never chooses one) and on the
// back screen, in one process so both meet the same machine load. A frame
// draws a picture and a line of text; 300 frames per target. The share is
// the process's processor time (every thread) over the wall time: the front
// screen should cost no more than the back screen plus 5% of a core.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include <zarvo/api.h>
#include "bench_library.h"
#include "core/base/sysstate.h"
#include "graphics/graph.h"

namespace {

constexpr int kFrames = 300;

double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Share {
    double core = 0;      // processor seconds per wall second
    double framesPerSecond = 0;
};

Share RunFrames(int target, int graph)
{
    SelectDrawTarget(target);
    const ZvColorValue white = GetColorValue(255, 255, 255);
    // The first frames settle the pacing after the target changed.
    for (int i = 0; i < 10; ++i) PresentScreen();
    const double wall0 = Seconds(CLOCK_MONOTONIC);
    const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int frame = 0; frame < kFrames; ++frame) {
        if (PumpMessages() != 0) std::abort();
        DrawGraphAt(288, 208, graph, 0);
        DrawFormattedText(8, 8, white, "frame %d", frame);
        PresentScreen();
        EraseScreen();
    }
    const double wall = Seconds(CLOCK_MONOTONIC) - wall0;
    const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    return {cpu / wall, kFrames / wall};
}

int StartWithPicture()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    EnterBenchFolder("/tmp/present_wait_bench_XXXXXX");
    SysState.DoubleStartAllowed = 1;
    // The library's defaults otherwise, as a new program meets them.
    SelectWindowMode(1);
    if (StartLibrary() != 0) std::abort();
    SysState.ActiveFlag = 1;
    const int graph = CreateGraphOfSize(64, 64, 1, 0, 0);
    if (graph == -1) std::abort();
    FillGraphWithColor(graph, 200, 120, 40, 255);
    return graph;
}

// Each round runs both targets, the order alternating; the figures are the
// rounds' means.
void BM_PresentPacedFrames(benchmark::State& state)
{
    const int graph = StartWithPicture();
    Share front, back;
    int rounds = 0;
    for (auto _ : state) {
        const bool frontFirst = rounds % 2 == 0;
        const Share a = RunFrames(frontFirst ? ZV_SCREEN_FRONT : ZV_SCREEN_BACK, graph);
        const Share b = RunFrames(frontFirst ? ZV_SCREEN_BACK : ZV_SCREEN_FRONT, graph);
        const Share& f = frontFirst ? a : b;
        const Share& k = frontFirst ? b : a;
        front.core += f.core, front.framesPerSecond += f.framesPerSecond;
        back.core += k.core, back.framesPerSecond += k.framesPerSecond;
        ++rounds;
    }
    EndLibrary();
    const double n = rounds;
    state.counters["front_core_pct"] = 100 * front.core / n;
    state.counters["back_core_pct"] = 100 * back.core / n;
    state.counters["front_over_back_pct"] = 100 * (front.core - back.core) / n;
    state.counters["front_fps"] = front.framesPerSecond / n;
    state.counters["back_fps"] = back.framesPerSecond / n;
}
BENCHMARK(BM_PresentPacedFrames)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
