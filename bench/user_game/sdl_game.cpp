// The small game of zarvo_game.cpp on SDL2 with SDL2_image, SDL2_mixer and
// SDL2_ttf: the same sprites, lines, text and sound, FRAMES frames
// (argument; 600 when absent) paced to 60 per second, on SDL's software
// renderer as the library draws in software too. Run by user_game_goals.py.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>

#include "bench/user_game/assets.h"

int main(int argc, char** argv)
{
    using namespace user_game;
    // atoi answers 0 for a non-numeric argument, and then the loop runs no frames.
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    // Both assets are written to the current folder before the loads below read them back.
    if (!WriteSprite("ball.bmp") || !WriteSound("beep.wav")) return 1;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0 || TTF_Init() != 0) return 1;
    if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("game", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth, kHeight, 0);
    // A renderer is requested only when the window exists, and the software renderer is asked for
    // explicitly.
    SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SDL_Surface* ball = IMG_Load("ball.bmp");
    Mix_Chunk* beep = Mix_LoadWAV("beep.wav");
    TTF_Font* font = TTF_OpenFont(ZARVO_BENCH_FONT, 16);
    if (renderer == nullptr || ball == nullptr || beep == nullptr || font == nullptr) return 1;
    // The key is set on the surface before the texture is made from it, so the texture is created
    // with magenta as transparent. After that the surface is no longer needed.
    SDL_SetColorKey(ball, SDL_TRUE, SDL_MapRGB(ball->format, 255, 0, 255));
    SDL_Texture* sprite = SDL_CreateTextureFromSurface(renderer, ball);
    SDL_FreeSurface(ball);

    Ball balls[kBalls];
    PlaceBalls(balls);
    const Uint64 frequency = SDL_GetPerformanceFrequency();
    const Uint64 start = SDL_GetPerformanceCounter();
    bool quit = false;
    for (int frame = 0; frame < frames && !quit; ++frame) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) quit = quit || e.type == SDL_QUIT;
        // At 60 frames a second, 120 frames is every two seconds. Channel -1 lets SDL_mixer pick a
        // free channel.
        if (frame % 120 == 0) Mix_PlayChannel(-1, beep, 0);
        StepBalls(balls);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawColor(renderer, 40, 200, 80, 255);
        // Draws eight lines starting at y = 0, 60, ... 420, each dropping 30 pixels across the
        // full width.
        for (int i = 0; i < 8; ++i) SDL_RenderDrawLine(renderer, 0, i * 60, kWidth - 1, i * 60 + 30);
        for (const Ball& b : balls) {
            const SDL_Rect to{b.x, b.y, 32, 32};
            SDL_RenderCopy(renderer, sprite, nullptr, &to);
        }
        const SDL_Rect turned{320 - 32, 240 - 32, 64, 64};
        // SDL takes degrees, so frame * 0.05 radians is scaled by degrees per radian. The 64 x 64
        // rectangle centred on 320, 240 draws the 32-pixel sprite at twice its size.
        SDL_RenderCopyEx(renderer, sprite, nullptr, &turned, frame * 0.05 * 57.29578, nullptr, SDL_FLIP_NONE);
        char text[32];
        std::snprintf(text, sizeof text, "frame %d", frame);
        // Each frame's text gets a fresh surface and texture, and both are freed once the copy is
        // queued.
        SDL_Surface* line = TTF_RenderUTF8_Blended(font, text, SDL_Color{255, 255, 255, 255});
        if (line != nullptr) {
            SDL_Texture* t = SDL_CreateTextureFromSurface(renderer, line);
            const SDL_Rect to{8, 8, line->w, line->h};
            SDL_RenderCopy(renderer, t, nullptr, &to);
            SDL_DestroyTexture(t);
            SDL_FreeSurface(line);
        }
        SDL_RenderPresent(renderer);
        // The next frame's start, a sixtieth of a second after this one's.
        const Uint64 due = start + frequency * static_cast<Uint64>(frame + 1) / 60;
        // Each due time is measured from start rather than from the last frame, so sleep rounding
        // does not build up. For example, at frequency 10,000,000 the first frame is due at start
        // + 166,666.
        const Uint64 now = SDL_GetPerformanceCounter();
        // The remaining counts become whole milliseconds, truncated, so the wait may end slightly
        // early.
        if (now < due) SDL_Delay(static_cast<Uint32>((due - now) * 1000 / frequency));
    }
    // Resources are released roughly in the reverse order they were made, and the subsystems are
    // shut down last.
    SDL_DestroyTexture(sprite);
    TTF_CloseFont(font);
    Mix_FreeChunk(beep);
    Mix_CloseAudio();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    TTF_Quit();
    SDL_Quit();
    return 0;
}
