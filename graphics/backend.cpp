// Owns the choice of the current drawing back-end and the device's
// lifecycle: each entry runs the part of every back-end that has one, then
// makes the choice again. Reaches the back-ends through their tables alone.
#include "graphics/backend.h"

namespace backend_detail {
// The 2D back-end until a screen start makes a Direct3D object.
const GRAPHICSBACKEND* Current = &SoftGraphicsBackend;
}

namespace {

// The 2D back-end first: its surfaces come back before the device's textures.
const GRAPHICSBACKEND* const kBackends[] = {&SoftGraphicsBackend, &Direct3DGraphicsBackend};

// Runs one part of every back-end that has it: 0, or -1 when one failed.
template <class... Args>
int RunEach(int (*GRAPHICSBACKEND::*part)(Args...), Args... args)
{
    int result = 0;
    for (const GRAPHICSBACKEND* b : kBackends) {
        if (b->*part != nullptr && (b->*part)(args...) != 0) result = -1;
    }
    return result;
}

// 1 when a back-end's answer is 1.
int AnyAnswers(int (*GRAPHICSBACKEND::*question)())
{
    for (const GRAPHICSBACKEND* b : kBackends) {
        if (b->*question != nullptr && (b->*question)() == 1) return 1;
    }
    return 0;
}

// The back-end whose device exists, else the 2D one.
void SelectGraphicsBackend()
{
    const GRAPHICSBACKEND* chosen = &SoftGraphicsBackend;
    for (const GRAPHICSBACKEND* b : kBackends) {
        if (b->DeviceExists != nullptr && b->DeviceExists() == 1) chosen = b;
    }
    backend_detail::Current = chosen;
}

int RunEachThenSelect(int (*GRAPHICSBACKEND::*part)())
{
    const int result = RunEach(part);
    SelectGraphicsBackend();
    return result;
}

} // namespace

int SetGraphicsDeviceWanted(int wanted)
{
    return RunEach(&GRAPHICSBACKEND::SetDeviceWanted, wanted);
}

int IsGraphicsDeviceWanted()
{
    return AnyAnswers(&GRAPHICSBACKEND::DeviceWanted);
}

int IsGraphicsDeviceReady()
{
    return AnyAnswers(&GRAPHICSBACKEND::DeviceReady);
}

int StartGraphicsDevice()
{
    return RunEachThenSelect(&GRAPHICSBACKEND::StartDevice);
}

int EndGraphicsDevice()
{
    return RunEachThenSelect(&GRAPHICSBACKEND::EndDevice);
}

int ReleaseGraphicsDevice()
{
    return RunEachThenSelect(&GRAPHICSBACKEND::ReleaseDevice);
}

int RecreateGraphicsDevice()
{
    return RunEachThenSelect(&GRAPHICSBACKEND::RecreateDevice);
}

int EndGraphicsScene()
{
    return RunEach(&GRAPHICSBACKEND::EndScene);
}

int PassDrawColourToBackends()
{
    return RunEach(&GRAPHICSBACKEND::TakeDrawColour);
}

int DeleteAllBackendSurfaces()
{
    return RunEach(&GRAPHICSBACKEND::DeleteAllSurfaces);
}

int ResetBackendSurfaces()
{
    return RunEach(&GRAPHICSBACKEND::ResetSurfaces);
}

int ReleaseBackendSurfaceObjects()
{
    return RunEach(&GRAPHICSBACKEND::ReleaseSurfaceObjects);
}

int RecreateBackendSurfaceObjects()
{
    return RunEach(&GRAPHICSBACKEND::RecreateSurfaceObjects);
}

int RestoreLostBackendSurfaces()
{
    return RunEach(&GRAPHICSBACKEND::RestoreLostSurfaces);
}
