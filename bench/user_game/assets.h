// The files both versions of the small game load: a 32x32 sprite (a lit
// ball on magenta, the transparent key of both) and a short square-wave
// sound, written into the current folder.
#pragma once

#include <cstdint>
#include <cstdio>

namespace user_game {

inline void Put(std::FILE* f, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), f);
}

// A 24-bit bottom-up BMP.
inline bool WriteSprite(const char* name)
{
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr) return false;
    const std::uint32_t side = 32, size = side * side * 3;
    std::fputs("BM", f);
    Put(f, 54 + size, 4), Put(f, 0, 4), Put(f, 54, 4);
    Put(f, 40, 4), Put(f, side, 4), Put(f, side, 4), Put(f, 1, 2), Put(f, 24, 2);
    Put(f, 0, 4), Put(f, size, 4), Put(f, 2835, 4), Put(f, 2835, 4), Put(f, 0, 4), Put(f, 0, 4);
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const int dx = static_cast<int>(x) - 16, dy = static_cast<int>(y) - 16;
            const int d2 = dx * dx + dy * dy;
            if (d2 >= 15 * 15) {
                Put(f, 255, 1), Put(f, 0, 1), Put(f, 255, 1);  // B, G, R: the key
            } else {
                const std::uint32_t lit = static_cast<std::uint32_t>(255 - d2 / 2);
                Put(f, lit / 3, 1), Put(f, lit / 2, 1), Put(f, lit, 1);
            }
        }
    }
    return std::fclose(f) == 0;
}

// A tenth of a second of a 660 Hz square wave: 16-bit mono PCM at 22,050 Hz.
inline bool WriteSound(const char* name)
{
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr) return false;
    const std::uint32_t rate = 22050, samples = rate / 10;
    std::fputs("RIFF", f), Put(f, 36 + samples * 2, 4), std::fputs("WAVEfmt ", f);
    Put(f, 16, 4), Put(f, 1, 2), Put(f, 1, 2), Put(f, rate, 4), Put(f, rate * 2, 4), Put(f, 2, 2), Put(f, 16, 2);
    std::fputs("data", f), Put(f, samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) Put(f, (i * 1320 / rate) % 2 != 0 ? 6000u : 0x10000u - 6000u, 2);
    return std::fclose(f) == 0;
}

// The game's state, the same in both versions: balls bouncing in the
// 640x480 field, stepped once a frame.
struct Ball {
    int x, y, dx, dy;
};

constexpr int kBalls = 64;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

inline void PlaceBalls(Ball* balls)
{
    for (int i = 0; i < kBalls; ++i) balls[i] = Ball{(i * 97) % (kWidth - 32), (i * 61) % (kHeight - 32), 1 + i % 3, 1 + i % 2};
}

inline void StepBalls(Ball* balls)
{
    for (int i = 0; i < kBalls; ++i) {
        Ball& b = balls[i];
        b.x += b.dx, b.y += b.dy;
        if (b.x < 0 || b.x > kWidth - 32) b.dx = -b.dx;
        if (b.y < 0 || b.y > kHeight - 32) b.dy = -b.dy;
    }
}

} // namespace user_game
