// Owns the game's entry, frame loop and pacing and their globals; reaches
// the library only through its public entries (core/top/api) and calls the
// data files, resources, stage loader and the two scenes of game/.
#include "game/winmain.h"

#include <cstdlib>

#include <zarvo/api.h>
#include "game/datafiles.h"
#include "game/player.h"
#include "game/playframe.h"
#include "game/resources.h"
#include "game/select.h"
#include "game/stage.h"
#include "platform/kernel/clock.h"

int ProgramMode = kModeSelect;
int PadInput = 0;
int CurrentStage = 0;
DWORD LastFrameTime = 0;

namespace {

// Pad 1's key map: input bit and key code, in the order assigned.
constexpr int kKeyMap[7][2] = {
    {kPadZ, ZV_KEY_Z}, {kPadX, ZV_KEY_X}, {kPadR, ZV_KEY_R},
    {kPadLeft, ZV_KEY_LEFT}, {kPadRight, ZV_KEY_RIGHT}, {kPadUp, ZV_KEY_UP}, {kPadDown, ZV_KEY_DOWN},
};

} // namespace

void PaceFrame()
{
    const DWORD now = GetMillisecondClock();
    const DWORD elapsed = now - LastFrameTime;
    if (elapsed < 16) Sleep(16 - elapsed);
    LastFrameTime = GetMillisecondClock();
}

int RunFramePass()
{
    if (PumpMessages() != 0) return -1;
    PadInput = GetPadInputBits(ZV_PAD_1 | ZV_PAD_KEYBOARD);
    if (ProgramMode == kModeSelect) RunSelectFrame();
    if (ProgramMode == kModePlay) RunPlayFrame();
    if (ProgramMode == kModeLeave) return -1;
    PaceFrame();
    PresentScreen();
    EraseScreen();
    return 0;
}

int StartGame()
{
    for (int& t : BestTimes) t = 0;
    ReadSettingFile();
    LoadProgressFiles();
    SetScreenMode(640, 480, 32, 60);
    SelectWindowMode(ZV_WINDOW_MODE_WINDOWED);
    // ZARVO_DIRECT3D=0 draws through the software renderer instead of the Direct3D device.
    if (const char* d3d = std::getenv("ZARVO_DIRECT3D"); d3d != nullptr && d3d[0] != '\0') SelectDirect3D(d3d[0] != '0');
    if (StartLibrary() == -1) return -1;
    SelectDrawTarget(ZV_SCREEN_BACK);
    for (const auto& key : kKeyMap) AssignPadKeys(ZV_PAD_1, key[0], key[1], ZV_KEY_NONE, ZV_KEY_NONE, ZV_KEY_NONE);
    LoadGameResources();
    CurrentStage = 1;
    LoadStageFile();
    return 0;
}

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    if (StartGame() == -1) return -1;
    while (RunFramePass() == 0) {
    }
    EndLibrary();
    return 0;
}
