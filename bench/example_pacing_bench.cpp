// The frame pacing of examples/hello, the program newcomers copy: its own
// source runs here for 300 frames, headless, while a watcher thread notes
// when each picture reaches the display. At 60 Hz the intervals should hold
// 16.7 ms: the median within 0.5 ms of it, none over 25 ms (on an idle core).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_library.h"
#include "platform/display/display.h"

// The example's entry under a name of its own, so this file keeps main.
#define main RunHelloExample
#include "../examples/hello/main.cpp"
#undef main

namespace {

using Clock = std::chrono::steady_clock;

// Times of the display's presents, read from its count every 50 us (the
// count is only ever increased, by the program's thread).
std::vector<double> WatchPresents(const std::atomic<bool>& done)
{
    std::vector<double> times;
    unsigned seen = GetPresentCount();
    while (!done.load()) {
        const unsigned now = GetPresentCount();
        if (now != seen) {
            seen = now;
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return times;
}

void BM_HelloExampleFrameIntervals(benchmark::State& state)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("ZARVO_QUIET", "1", 1);
    EnterBenchFolder("/tmp/example_pacing_bench_XXXXXX");
    // Its single-instance lock kept here, so a copy of the library running
    // elsewhere on the machine is not taken for this program started twice.
    const std::string folder = std::filesystem::current_path().string();
    setenv("ZARVO_INSTANCE_DIR", folder.c_str(), 1);
    std::vector<double> intervals;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::vector<double> times;
        std::thread watcher([&] { times = WatchPresents(done); });
        char name[] = "hello", frames[] = "301";
        char* argv[] = {name, frames, nullptr};
        const int status = RunHelloExample(2, argv);
        done.store(true);
        watcher.join();
        if (status != 0) {
            state.SkipWithError("the example failed");
            return;
        }
        // The start-up's own presents come first; the last 300 intervals are the loop's.
        const std::size_t first = times.size() > 300 ? times.size() - 300 : 1;
        for (std::size_t i = first; i < times.size(); ++i) intervals.push_back(times[i] - times[i - 1]);
    }
    if (intervals.empty()) {
        state.SkipWithError("no frame reached the display");
        return;
    }
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    state.counters["median_ms"] = sorted[sorted.size() / 2];
    state.counters["max_ms"] = sorted.back();
    state.counters["over_25ms"] = static_cast<double>(std::count_if(sorted.begin(), sorted.end(), [](double v) {
        return v > 25.0;
    }));
    state.counters["intervals"] = static_cast<double>(sorted.size());
}
BENCHMARK(BM_HelloExampleFrameIntervals)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
