// Keeps the back screen's picture across a screen rebuild that leaves its
// size and depth as they were (a switch between windowed and full screen).
#pragma once

#include <memory>

struct KEPTSCREEN;

struct KeptScreenFree {
    void operator()(KEPTSCREEN* kept) const;
};
using KeptScreen = std::unique_ptr<KEPTSCREEN, KeptScreenFree>;

// The back screen's pixels, or null when there is none to read. Memory that
// cannot hold them throws std::bad_alloc with the back screen left unlocked.
KeptScreen SaveBackScreenPixels();
// Writes them back when the back screen has the same size and depth as the
// one they came from; null does nothing.
void RestoreBackScreenPixels(const KEPTSCREEN* kept);
