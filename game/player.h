// The player's two play steps: movement with the block probes and the
// screen edges, then the mode switch (barrier) and self-destruct.
#pragma once

#include <zarvo/api.h>

// The pad bits the game reads: the directions and the buttons its keys are
// mapped to (game/winmain).
enum GamePadBit : int {
    kPadDown = ZV_PAD_DOWN,
    kPadLeft = ZV_PAD_LEFT,
    kPadRight = ZV_PAD_RIGHT,
    kPadUp = ZV_PAD_UP,
    kPadZ = ZV_PAD_BUTTON_0,
    kPadX = ZV_PAD_BUTTON_1,
    kPadR = ZV_PAD_BUTTON_10,
};

void MovePlayer();
void UpdateModeAndSelfDestruct();
