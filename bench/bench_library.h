// A started library for the benchmarks: headless, in a folder of its own
// for the log, a windowed 640x480 32-bit software screen, active and
// drawing to the back screen. Ends the process when the start fails.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <zarvo/api.h>
#include "core/base/sysstate.h"

// Makes a fresh folder from the pattern (ending in XXXXXX) and works in it.
// The folders go when the process ends, after the libraries ended in static
// destructors wrote their logs there, so runs leave nothing behind in /tmp.
inline void EnterBenchFolder(const char* pattern)
{
    static auto* made = new std::vector<std::string>;
    if (made->empty())
        std::atexit([] {
            if (chdir("/") != 0) return;
            std::error_code ec;
            for (const std::string& folder : *made) std::filesystem::remove_all(folder, ec);
        });
    std::string folder = pattern;
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) std::abort();
    made->push_back(folder);
}

inline void StartBenchLibrary(const char* folderPattern)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    EnterBenchFolder(folderPattern);
    SysState.DoubleStartAllowed = 1;
    SetScreenMode(640, 480, 32, 60);
    SelectWindowMode(1);
    SelectDirect3D(0);
    if (StartLibrary() != 0) std::abort();
    SysState.ActiveFlag = 1;
    SelectDrawTarget(-2);
}
