// A program on the library that keeps names of its own which the library
// also has inside (Sleep, ScreenState, SoundState, ReadFile), and includes
// X11, SDL2, curses and the kernel's input codes beside the public header.
// "consumer N" runs N frames.
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <curses.h>
#include <linux/input.h>

#include <zarvo/api.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct OVERLAPPED;

int ScreenState;
int SoundState;
unsigned SleptFor;

void Sleep(unsigned milliseconds)
{
    SleptFor += milliseconds;
}

int ReadFile(void*, void* buffer, std::uint32_t toRead, std::uint32_t* read, OVERLAPPED*)
{
    for (std::uint32_t i = 0; i < toRead; ++i) static_cast<char*>(buffer)[i] = 'x';
    *read = toRead;
    return 1;
}

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 5;

    // The program's own libraries, linked beside the library's.
    Bool (*const shape)(Display*, int*, int*) = &XShapeQueryExtension;
    SDL_version sdl;
    SDL_GetVersion(&sdl);
    const KeyCode x11Key = 9;
    std::printf("Xext %s, SDL %d.%d, %s, input key %d, X11 key %d, curses key %d\n",
                shape != nullptr ? "linked" : "missing", sdl.major, sdl.minor, curses_version(), KEY_ESC,
                x11Key, KEY_F0);

    SelectWindowMode(ZV_WINDOW_MODE_WINDOWED);
    if (StartLibrary() == -1) return 1;
    SelectDrawTarget(ZV_SCREEN_BACK);
    for (int i = 0; i < frames; ++i) {
        if (PumpMessages() != 0) break;
        EraseScreen();
        SelectBlendMode(ZV_BLEND_ALPHA, 128);
        DrawLineSegment(0, i, 100, i, GetColorValue(255, 255, 255), 1);
        if ((GetPadInputBits(ZV_PAD_1 | ZV_PAD_KEYBOARD) & ZV_PAD_UP) != 0) break;
        PresentScreen();
    }
    if (EndLibrary() == -1) return 1;

    // The library kept to its own: it neither slept through the program's
    // Sleep nor wrote the program's variables.
    if (SleptFor != 0 || ScreenState != 0 || SoundState != 0) {
        std::printf("the library reached the program's names: slept %u, screen %d, sound %d\n", SleptFor,
                    ScreenState, SoundState);
        return 1;
    }
    ScreenState = 1, SoundState = 2;
    Sleep(3);
    char bytes[4];
    std::uint32_t read = 0;
    ReadFile(nullptr, bytes, sizeof bytes, &read, nullptr);
    if (SleptFor != 3 || read != 4 || bytes[3] != 'x' || ScreenState + SoundState != 3) return 1;
    std::printf("consumer: %d frames\n", frames);
    return 0;
}
