// The busiest shipped stage played for 600 frames in software rendering,
// along a route the stage player found: CPU per play frame (update and
// drawing, without the present's wait), to set beside the 16 ms frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <zarvo/api.h>
#include "core/base/sysstate.h"
#include "game/stage.h"
#include "game/winmain.h"
#include "game/stage_player.h"

namespace {

// Counts the comma-separated cells holding a value from 1 to 31; a file that cannot be opened
// counts 0.
int EnemyCells(const std::filesystem::path& csv)
{
    std::ifstream in(csv);
    int n = 0;
    for (std::string cell; std::getline(in, cell, ',');) {
        const int v = std::atoi(cell.c_str() + cell.find_first_not_of(" \r\n"));
        if (v >= 1 && v <= 31) ++n;
    }
    return n;
}

struct Game {
    int stage = 1;
    std::vector<int> route;
    Game()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // A fixed folder, removed first so the recursive copy never meets files from an earlier
        // run; the game then runs on the copy.
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zarvo_game_bench";
        std::filesystem::remove_all(folder);
        std::filesystem::copy(ZARVO_DATA_DIR, folder, std::filesystem::copy_options::recursive);
        std::filesystem::current_path(folder);
        // Starting at -1 lets a stage with no enemies still be chosen; the strict > keeps the
        // lowest stage number on a tie.
        int most = -1;
        for (int s = 1; s <= 30; ++s) {
            const int n = EnemyCells(folder / "date" / "stage" / (std::to_string(s) + ".csv"));
            if (n > most) {
                most = n;
                stage = s;
            }
        }
        SysState.DoubleStartAllowed = 1;
        if (StartGame() != 0) std::abort();
        SysState.ActiveFlag = 1;
        CurrentStage = stage;
        StartStage();
        ProgramMode = 1;
        // The route is padded with 0 (no input) or cut to exactly 600 frames; a 450-pad route gets
        // 150 idle frames.
        route = SearchStageClear(400000).pads;
        route.resize(600, 0);
    }
    // Runs when the static instance is destroyed at process end.
    ~Game() { EndLibrary(); }
};

Game& TheGame()
{
    // A function-local static, so the copy, the stage scan and the route search happen once for
    // every iteration and repetition.
    static Game game;
    return game;
}

void BM_BusiestStage600Frames(benchmark::State& state)
{
    Game& g = TheGame();
    double seconds = 0;
    for (auto _ : state) {
        // Restarting the stage is left out of the timed part, so each iteration plays the same
        // route from the same start.
        state.PauseTiming();
        CurrentStage = g.stage;
        StartStage();
        ProgramMode = 1;
        state.ResumeTiming();
        const std::clock_t start = std::clock();
        for (int pad : g.route) {
            PadInput = pad;
            RunPlayFrame();
            EraseScreen();
        }
        // std::clock measures the process's processor time, which the per-frame counter uses in
        // place of the real time; 1.2 s over one iteration gives 2,000 us a frame.
        seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;  // processor time
    }
    state.counters["stage"] = g.stage;
    // Against a frame of 16 ms; the target is under 2 ms.
    state.counters["cpu_us_per_frame"] = seconds * 1e6 / (600.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BusiestStage600Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
