// A small game through the library's public entries, the twin of
// sdl_game.cpp: 64 bouncing sprites, one turning, a few lines, a line of
// text and a sound every two seconds, FRAMES frames (argument; 600 when
// absent) at the display's 60 Hz. Run by user_game_goals.py.
#include <cstdlib>

#include "bench/user_game/assets.h"
#include <zarvo/api.h>

int main(int argc, char** argv)
{
    using namespace user_game;
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    if (!WriteSprite("ball.bmp") || !WriteSound("beep.wav")) return 1;

    SetScreenMode(kWidth, kHeight, 32, 60);
    SelectWindowMode(ZV_WINDOW_MODE_WINDOWED);
    if (const char* d3d = std::getenv("ZARVO_DIRECT3D"); d3d != nullptr && d3d[0] != '\0') SelectDirect3D(d3d[0] != '0');
    if (StartLibrary() == -1) return 1;
    SelectDrawTarget(ZV_SCREEN_BACK);
    const int sprite = LoadGraphFile("ball.bmp", 0);
    const int beep = LoadSoundFile("beep.wav", 1, -1);
    if (sprite == -1 || beep == -1) {
        EndLibrary();
        return 1;
    }
    Ball balls[kBalls];
    PlaceBalls(balls);
    const ZvColorValue white = GetColorValue(255, 255, 255);
    const ZvColorValue green = GetColorValue(40, 200, 80);
    for (int frame = 0; frame < frames; ++frame) {
        if (PumpMessages() != 0) break;
        if (frame % 120 == 0) StartSound(beep, ZV_PLAY_BACKGROUND, 1);
        StepBalls(balls);
        for (int i = 0; i < 8; ++i) DrawLineSegment(0, i * 60, kWidth - 1, i * 60 + 30, green, 1);
        for (const Ball& b : balls) DrawGraphAt(b.x, b.y, sprite, 1);
        DrawGraphRotated(320, 240, 2.0, frame * 0.05, sprite, 1, 0);
        DrawFormattedText(8, 8, white, "frame %d", frame);
        PresentScreen();
        EraseScreen();
    }
    EndLibrary();
    return 0;
}
