// The table of the public entries that belong to the thread that started the
// library: every entry of include/zarvo/api.h but the clock, in its order.
// The entries' common guard (core/top/api.cpp) keeps its refusals by it, and
// a test holds it against the header, so an entry added there without the
// guard is found.
#pragma once

#define ZARVO_OWNED_ENTRIES(X)                                                                                \
    X(StartLibrary) X(EndLibrary) X(PumpMessages) X(SelectWindowMode) X(SelectDirect3D) X(WriteLogText)     \
    X(GetRandomNumber) X(GetPadInputBits) X(AssignPadKeys) X(GetColorValue) X(PresentScreen)                 \
    X(SetScreenMode) X(EraseScreen) X(SelectBlendMode) X(SelectBrightness) X(SelectDrawTarget)               \
    X(LoadGraphFile) X(DrawGraphAt) X(DrawGraphRotated) X(DrawGraphRotatedPivot) X(DrawLineSegment)          \
    X(DrawCircleShape) X(DrawFormattedText) X(QueryGraphSize) X(DropAllGraphImageHandles) X(LoadSoundFile)   \
    X(StartSound) X(HaltSound) X(SetSoundVolume)

enum class ApiEntry : int {
#define ZARVO_ENTRY_ID(name) name,
    ZARVO_OWNED_ENTRIES(ZARVO_ENTRY_ID)
#undef ZARVO_ENTRY_ID
};

inline constexpr const char* kApiEntryNames[] = {
#define ZARVO_ENTRY_NAME(name) #name,
    ZARVO_OWNED_ENTRIES(ZARVO_ENTRY_NAME)
#undef ZARVO_ENTRY_NAME
};

inline constexpr int kApiEntryCount = static_cast<int>(sizeof kApiEntryNames / sizeof kApiEntryNames[0]);

constexpr const char* ApiEntryName(ApiEntry entry)
{
    return kApiEntryNames[static_cast<int>(entry)];
}
