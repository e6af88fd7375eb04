// The sound tests' fixture: the sound system started on the null device
// with its manual clock, the log in the test's folder, and everything
// reset after each test.
#pragma once

#include "platform/kernel/types.h"
#include "support/image_fixtures.h"

#include <gtest/gtest.h>

#include <string>

// The line that refuses a sound of `bytes` PCM bytes, more than a play
// buffer holds. Defined with the sound tests (sound_test.cpp): their
// literals take the library's code page, this library's do not.
std::string PlayBufferLimitLine(long long bytes);

// A way a sound file becomes a sound: whole (load mode 0) or streamed (2,
// the file's bytes held; 3, read from the file while playing), from the
// file or from its bytes in memory.
struct SoundRoute {
    const char* name;
    int mode;
    bool fromFile;
};
inline constexpr SoundRoute kSoundRoutes[] = {
    {"whole from the file", 0, true},  {"streamed from the file", 3, true}, {"held from the file", 2, true},
    {"whole from memory", 0, false},   {"held from memory", 2, false},
};

class SoundTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A sound made from a WAV image with this many buffers, or -1.
    int Load(const Bytes& wav, int buffers);
    // A copy of a stream sound's whole ring as 16-bit samples.
    std::vector<std::int16_t> Ring16(int handle);
    // A copy of a stream sound's whole ring as bytes.
    Bytes RingBytes(int handle);
    // The sound made from the file at `path` by the route, or -1; the load
    // mode is 0 again after it.
    int CreateSoundBy(const SoundRoute& route, const std::string& path);
    // All a sound's 16-bit samples: a whole sound's PCM, or what a stream
    // sound's first source decodes from its start.
    std::vector<std::int16_t> Pcm16(int handle);

    DWORD period = 0;  // output frames per mixer period
    int rate = 0;      // output rate
};
