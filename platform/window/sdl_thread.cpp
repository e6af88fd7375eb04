#include "platform/window/sdl_thread.h"

#include <SDL.h>

#include <unistd.h>

namespace {

// A thread's objects are destroyed in the reverse order they were made. Made
// at the layer's first SDL call on the thread, this one goes after every
// thread-local object made later, which may still call SDL.
struct SdlStorageRelease {
    ~SdlStorageRelease() { SDL_TLSCleanup(); }
};

} // namespace

void ReleaseSdlStorageAtThreadEnd()
{
    if (gettid() == getpid()) return;
    [[maybe_unused]] thread_local SdlStorageRelease release;
}
