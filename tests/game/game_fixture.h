// Fixture of the game's tests: a fresh working folder holding the game's
// text files, the game's globals back at their program-start values, and
// the manual clock of the library tests.
#pragma once

#include <zarvo/api.h>
#include "core/base/sysstate.h"
#include "game/datafiles.h"
#include "game/objects.h"
#include "game/playdraw.h"
#include "game/resources.h"
#include "game/select.h"
#include "game/shots.h"
#include "game/winmain.h"
#include "support/library_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// Creates any missing parent folders first; binary mode keeps each "\n" as a bare line feed on
// every platform.
inline void WriteTextFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string ReadTextFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a file that cannot be opened gives an empty string, since the iterator
    // over a failed stream starts at its end.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One line per count holding the value, e.g. Lines(3, 0) is "0\n0\n0\n"; a count of zero or less
// gives "".
inline std::string Lines(int count, int value)
{
    std::string s;
    for (int i = 0; i < count; ++i) s += std::to_string(value) + "\n";
    return s;
}

inline void ResetGameGlobals()
{
    std::memset(&Player, 0, sizeof Player);
    std::memset(Enemies, 0, sizeof Enemies);
    std::memset(Shots, 0, sizeof Shots);
    std::memset(Effects, 0, sizeof Effects);
    std::memset(SpawnCircles, 0, sizeof SpawnCircles);
    std::memset(FloatingTexts, 0, sizeof FloatingTexts);
    std::memset(Tiles, 0, sizeof Tiles);
    std::memset(StageCells, 0, sizeof StageCells);
    PlayerLife = PlayerSpeed = BarrierCharges = ModeSwitchCounter = StageSeconds = 0;
    PlayFrames = ClearFrames = GameOverFrames = AiFrames = 0;
    BarrierMode = CoreReleased = 0;
    BgmSetting = BgmPlaying = 0;
    // Both progress tables are cleared entry by entry, kProgressEntries of each.
    for (int i = 0; i < kProgressEntries; ++i) BestTimes[i] = UnlockCounts[i] = 0;
    ProgramMode = PadInput = CurrentStage = 0;
    LastFrameTime = 0;
    SelectRow = 0;
    // The only select global not reset to zero.
    SelectColumn = 1;
    SelectDelay = 0;
    SelectPulse = PlayPulse = BarrierPulse = 0.0f;
    std::memset(&GameImages, 0, sizeof GameImages);
    std::memset(GameSounds, 0, sizeof GameSounds);
    LoopSound = 0;
    // Restarts the shots' random sequence so each test sees the same draws.
    ResetShotRand();
}

class GameTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Runs after the library fixture's own setup and before any file is written.
        ResetGameGlobals();
        home = std::filesystem::current_path();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // One folder per test, named suite.test under game-run; remove_all clears what a previous
        // run of the same test left.
        folder = home / "game-run" / (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "date" / "stage");
        WriteTextFile(folder / "setting.txt", "BGM=1\n");
        // Both progress files get 35 lines of "0".
        WriteTextFile(folder / "date" / "time.dat", Lines(35, 0));
        WriteTextFile(folder / "date" / "flag.dat", Lines(35, 0));
        // Entered last, so the game's relative paths resolve inside the test's folder; home keeps
        // the way back.
        std::filesystem::current_path(folder);
    }

    void TearDown() override
    {
        // Ends the library only while it is still started, so a test that ended it itself is not
        // ended twice, and before leaving the folder its end writes into.
        if (SysState.InitializeFlag == 1) EndLibrary();
        std::filesystem::current_path(home);
        LibraryTest::TearDown();
    }

    std::filesystem::path home;
    std::filesystem::path folder;
};
