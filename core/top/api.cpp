// Owns the public entries; the locked ones call core/top/startup and
// core/top/msgloop under core/base/apilock, the forwarders call their workers.
#include <zarvo/api.h>

#include "core/base/apilock.h"
#include "core/base/fatalexit.h"
#include "core/base/format.h"
#include "core/top/api_entries.h"
#include "core/top/imageforwarders.h"
#include "core/input/input.h"
#include "core/base/log.h"
#include "core/top/msgloop.h"
#include "core/base/random.h"
#include "core/base/shortage.h"
#include "core/top/startup.h"
#include "core/base/sysstate.h"
#include "core/base/text.h"
#include "core/top/windowmode.h"
#include "graphics/backend.h"
#include "graphics/drawapi.h"
#include "graphics/drawstate.h"
#include "softrender/image/drawtypes.h"
#include "graphics/font/font.h"
#include "graphics/graph.h"
#include "softrender/image/graphimage.h"
#include "graphics/screen.h"
#include "platform/dinput/dinput.h"
#include "platform/kernel/file.h"
#include "platform/winmm/timer.h"
#include "sound/sound.h"

#include <atomic>
#include <cstring>
#include <type_traits>

// The public names are the library's own; the values are the ones its workers use.
static_assert(std::is_same_v<ZvColorValue, DWORD>);
static_assert(ZV_BLEND_NONE == ToInt(BlendMode::Copy) && ZV_BLEND_ALPHA == ToInt(BlendMode::Blend) &&
              ZV_BLEND_ADD == ToInt(BlendMode::Add) && ZV_BLEND_SUBTRACT == ToInt(BlendMode::Subtract) &&
              ZV_BLEND_MULTIPLY == ToInt(BlendMode::Multiply) && ZV_BLEND_INVERTED_ALPHA == ToInt(BlendMode::InvertedBlend) &&
              ZV_BLEND_MULTIPLY_ALPHA == ToInt(BlendMode::ProductBlend));
static_assert(ZV_SCREEN_BACK == DRAWTARGET_BACK && ZV_SCREEN_FRONT == DRAWTARGET_FRONT);
static_assert(ZV_PAD_KEYBOARD == PAD_KEYBOARD_MERGE);

namespace {

constexpr int kKeyCodes[][2] = {
    {ZV_KEY_ESCAPE, DIK_ESCAPE}, {ZV_KEY_1, DIK_1}, {ZV_KEY_2, DIK_2}, {ZV_KEY_3, DIK_3}, {ZV_KEY_4, DIK_4}, {ZV_KEY_5, DIK_5},
    {ZV_KEY_6, DIK_6}, {ZV_KEY_7, DIK_7}, {ZV_KEY_8, DIK_8}, {ZV_KEY_9, DIK_9}, {ZV_KEY_0, DIK_0}, {ZV_KEY_MINUS, DIK_MINUS},
    {ZV_KEY_EQUALS, DIK_EQUALS}, {ZV_KEY_BACKSPACE, DIK_BACK}, {ZV_KEY_TAB, DIK_TAB}, {ZV_KEY_Q, DIK_Q}, {ZV_KEY_W, DIK_W},
    {ZV_KEY_E, DIK_E}, {ZV_KEY_R, DIK_R}, {ZV_KEY_T, DIK_T}, {ZV_KEY_Y, DIK_Y}, {ZV_KEY_U, DIK_U}, {ZV_KEY_I, DIK_I}, {ZV_KEY_O, DIK_O},
    {ZV_KEY_P, DIK_P}, {ZV_KEY_LEFT_BRACKET, DIK_LBRACKET}, {ZV_KEY_RIGHT_BRACKET, DIK_RBRACKET}, {ZV_KEY_RETURN, DIK_RETURN},
    {ZV_KEY_LEFT_CONTROL, DIK_LCONTROL}, {ZV_KEY_A, DIK_A}, {ZV_KEY_S, DIK_S}, {ZV_KEY_D, DIK_D}, {ZV_KEY_F, DIK_F},
    {ZV_KEY_G, DIK_G}, {ZV_KEY_H, DIK_H}, {ZV_KEY_J, DIK_J}, {ZV_KEY_K, DIK_K}, {ZV_KEY_L, DIK_L}, {ZV_KEY_SEMICOLON, DIK_SEMICOLON},
    {ZV_KEY_APOSTROPHE, DIK_APOSTROPHE}, {ZV_KEY_GRAVE, DIK_GRAVE}, {ZV_KEY_LEFT_SHIFT, DIK_LSHIFT},
    {ZV_KEY_BACKSLASH, DIK_BACKSLASH}, {ZV_KEY_Z, DIK_Z}, {ZV_KEY_X, DIK_X}, {ZV_KEY_C, DIK_C}, {ZV_KEY_V, DIK_V},
    {ZV_KEY_B, DIK_B}, {ZV_KEY_N, DIK_N}, {ZV_KEY_M, DIK_M}, {ZV_KEY_COMMA, DIK_COMMA}, {ZV_KEY_PERIOD, DIK_PERIOD},
    {ZV_KEY_SLASH, DIK_SLASH}, {ZV_KEY_RIGHT_SHIFT, DIK_RSHIFT}, {ZV_KEY_NUMPAD_MULTIPLY, DIK_MULTIPLY},
    {ZV_KEY_LEFT_ALT, DIK_LMENU}, {ZV_KEY_SPACE, DIK_SPACE}, {ZV_KEY_CAPS_LOCK, DIK_CAPITAL}, {ZV_KEY_F1, DIK_F1},
    {ZV_KEY_F2, DIK_F2}, {ZV_KEY_F3, DIK_F3}, {ZV_KEY_F4, DIK_F4}, {ZV_KEY_F5, DIK_F5}, {ZV_KEY_F6, DIK_F6}, {ZV_KEY_F7, DIK_F7},
    {ZV_KEY_F8, DIK_F8}, {ZV_KEY_F9, DIK_F9}, {ZV_KEY_F10, DIK_F10}, {ZV_KEY_NUM_LOCK, DIK_NUMLOCK},
    {ZV_KEY_SCROLL_LOCK, DIK_SCROLL}, {ZV_KEY_NUMPAD_7, DIK_NUMPAD7}, {ZV_KEY_NUMPAD_8, DIK_NUMPAD8},
    {ZV_KEY_NUMPAD_9, DIK_NUMPAD9}, {ZV_KEY_NUMPAD_SUBTRACT, DIK_SUBTRACT}, {ZV_KEY_NUMPAD_4, DIK_NUMPAD4},
    {ZV_KEY_NUMPAD_5, DIK_NUMPAD5}, {ZV_KEY_NUMPAD_6, DIK_NUMPAD6}, {ZV_KEY_NUMPAD_ADD, DIK_ADD},
    {ZV_KEY_NUMPAD_1, DIK_NUMPAD1}, {ZV_KEY_NUMPAD_2, DIK_NUMPAD2}, {ZV_KEY_NUMPAD_3, DIK_NUMPAD3},
    {ZV_KEY_NUMPAD_0, DIK_NUMPAD0}, {ZV_KEY_NUMPAD_DECIMAL, DIK_DECIMAL}, {ZV_KEY_OEM_102, DIK_OEM_102},
    {ZV_KEY_F11, DIK_F11}, {ZV_KEY_F12, DIK_F12}, {ZV_KEY_KANA, DIK_KANA}, {ZV_KEY_CONVERT, DIK_CONVERT},
    {ZV_KEY_NO_CONVERT, DIK_NOCONVERT}, {ZV_KEY_YEN, DIK_YEN}, {ZV_KEY_CIRCUMFLEX, DIK_CIRCUMFLEX}, {ZV_KEY_AT, DIK_AT},
    {ZV_KEY_COLON, DIK_COLON}, {ZV_KEY_KANJI, DIK_KANJI}, {ZV_KEY_NUMPAD_ENTER, DIK_NUMPADENTER},
    {ZV_KEY_RIGHT_CONTROL, DIK_RCONTROL}, {ZV_KEY_NUMPAD_DIVIDE, DIK_DIVIDE}, {ZV_KEY_PRINT_SCREEN, DIK_SYSRQ},
    {ZV_KEY_RIGHT_ALT, DIK_RMENU}, {ZV_KEY_PAUSE, DIK_PAUSE}, {ZV_KEY_HOME, DIK_HOME}, {ZV_KEY_UP, DIK_UP},
    {ZV_KEY_PAGE_UP, DIK_PRIOR}, {ZV_KEY_LEFT, DIK_LEFT}, {ZV_KEY_RIGHT, DIK_RIGHT}, {ZV_KEY_END, DIK_END},
    {ZV_KEY_DOWN, DIK_DOWN}, {ZV_KEY_PAGE_DOWN, DIK_NEXT}, {ZV_KEY_INSERT, DIK_INSERT}, {ZV_KEY_DELETE, DIK_DELETE},
    {ZV_KEY_LEFT_WINDOWS, DIK_LWIN}, {ZV_KEY_RIGHT_WINDOWS, DIK_RWIN}, {ZV_KEY_APPS, DIK_APPS},
};

constexpr bool KeyCodesMatch()
{
    for (const auto& pair : kKeyCodes)
        if (pair[0] != pair[1]) return false;
    return true;
}
static_assert(KeyCodesMatch());

// Memory that runs out where a container below throws ends the entry the way
// its other failures do, with a log line and -1. The start-up answers its own
// shortages, undoing what it set up; a shutdown, which cannot be answered half
// done, ends through the fatal exit, as does a start-up whose own undoing ran
// out. A shortage never reaches the caller as an exception.
template <typename Body>
auto Guarded(const char* entry, Body&& body) -> decltype(body())
{
    decltype(body()) result{};
    if (!RanShortOfMemory([&] { result = body(); })) return result;
    return static_cast<decltype(body())>(WriteLogFormat("メモリの確保に失敗しました in %s", entry));
}

template <typename Body>
int GuardedOrFatal(Body&& body)
{
    int result = -1;
    if (RanShortOfMemory([&] { result = body(); })) ExitWithFatalError("メモリの確保に失敗しました");
    return result;
}

// The lock is made by its first use, and only memory stops that. A start
// that stops there begins the log in the folder the start would, so the log
// says why.
int LogApiLockShortage(const char* entry, bool starting = false)
{
    if (starting) {
        CreateLogFileIn(
            [](char* folder) { return static_cast<int>(GetCurrentDirectoryA(sizeof SysState.StartDirectory, folder)); });
    }
    WriteLogFormat("API ロック用のメモリの確保に失敗しました in %s", entry);
    // A refused start says why, as the other refusals do.
    if (starting) {
        WriteExitReason("Memory ran out as the program started, so it ends; Log.txt in the folder it started in "
                        "says where.\n");
    }
    return -1;
}

// The calls refused to threads that do not own the entries, since the last
// start. A thread calling in a loop would write a line per call: each entry
// logs only its first refusal, and EndLibrary says how many there were.
// Refused threads write them at once, so each is an atomic.
struct REFUSALTALLY {
    std::atomic<bool> Logged[kApiEntryCount];
    std::atomic<unsigned long long> Count[kApiEntryCount];  // a loop refused for minutes passes 2^32
};
REFUSALTALLY Refusals;

void ResetRefusals()
{
    for (int i = 0; i < kApiEntryCount; ++i) {
        Refusals.Logged[i].store(false, std::memory_order_relaxed);
        Refusals.Count[i].store(0, std::memory_order_relaxed);
    }
}

int RefuseForeignThread(ApiEntry entry)
{
    const int i = static_cast<int>(entry);
    Refusals.Count[i].fetch_add(1, std::memory_order_relaxed);
    if (Refusals.Logged[i].load(std::memory_order_relaxed) ||
        Refusals.Logged[i].exchange(true, std::memory_order_relaxed))
        return -1;
    return WriteLogFormat("ＺＡＲＶＯを開始したスレッド以外からは呼べません in %s", ApiEntryName(entry));
}

void ReportRefusals()
{
    unsigned long long total = 0;
    char perEntry[900] = "";
    for (int i = 0; i < kApiEntryCount; ++i) {
        const unsigned long long count = Refusals.Count[i].load(std::memory_order_relaxed);
        if (count == 0) continue;
        total += count;
        // Whole items only, so a cut never splits a two-byte character.
        char item[64];
        FormatToBuffer(item, sizeof item, "%s%s %llu 回", perEntry[0] == '\0' ? "" : "、", kApiEntryNames[i], count);
        if (std::strlen(perEntry) + std::strlen(item) < sizeof perEntry) AppendText(perEntry, item);
    }
    if (total == 0) return;
    WriteLogFormat("ＺＡＲＶＯを開始したスレッド以外からの呼び出しを %llu 回拒否しました（%s）", total, perEntry);
}

// The entries' common guard: every public entry but the clock runs its body
// through it. The entries belong to the thread that started the library;
// another thread is refused before the body reads a field or takes the
// lock, since its calls would race the owner's (the window, its message
// queue and the drawing state are the owner's alone) or wait for a lock the
// owner holds. It answers -1 (0xFFFFFFFF for a colour).
template <ApiEntry Entry, typename Body>
auto OwnedEntry(Body&& body) -> decltype(body())
{
    if (IsForeignLibraryThread()) return static_cast<decltype(body())>(RefuseForeignThread(Entry));
    return Guarded(ApiEntryName(Entry), body);
}

// Drawing and pad input need the window and the devices the start-up makes:
// before it, and after the end, they answer -1 at once instead of waiting
// for a window that cannot become active.
bool Unstarted()
{
    return SysState.InitializeFlag != 1;
}

} // namespace

int StartLibrary()
{
    return OwnedEntry<ApiEntry::StartLibrary>([] {
        if (SysState.InitializeFlag == 1) return 0;
        // Two threads starting at once: the second is refused, not queued.
        if (!ClaimLibraryThread()) return RefuseForeignThread(ApiEntry::StartLibrary);
        ResetRefusals();
        int result = -1;
        if (EnterApiLock() != 0) {
            result = LogApiLockShortage("StartLibrary", true);
        } else {
            result = GuardedOrFatal([] { return RunStartupSequence(); });
            LeaveApiLock();
        }
        if (result != 0) ReleaseLibraryThread();
        return result;
    });
}

int EndLibrary()
{
    return OwnedEntry<ApiEntry::EndLibrary>([] {
        // Only the thread that started the library ends it and gives it up.
        // Before a start nothing is ended and nothing given up: a start on
        // another thread may be claiming the entries at this moment.
        if (!OwnsLibraryThread()) return 0;
        int result = 0;
        if (SysState.InitializeFlag != 0) {
            if (EnterApiLock() != 0) return LogApiLockShortage("EndLibrary");
            ReportRefusals();
            result = GuardedOrFatal([] { return RunShutdownSequence(); });
            LeaveApiLock();
            DestroyApiLock();
        }
        ReleaseLibraryThread();
        return result;
    });
}

int PumpMessages()
{
    return OwnedEntry<ApiEntry::PumpMessages>([] {
        if (EnterApiLock() != 0) return LogApiLockShortage("PumpMessages");
        int result = Guarded("PumpMessages", [] { return ServiceMessageLoop(); });
        LeaveApiLock();
        return result;
    });
}

int SelectWindowMode(int windowed)
{
    return OwnedEntry<ApiEntry::SelectWindowMode>([&] { return ChangeWindowMode(windowed); });
}

int SelectDirect3D(int on)
{
    return OwnedEntry<ApiEntry::SelectDirect3D>([&] { return SetGraphicsDeviceWanted(on); });
}

std::uint32_t GetMillisecondClock()
{
    return timeGetTime();
}

int WriteLogText(const char* text)
{
    return OwnedEntry<ApiEntry::WriteLogText>([&] { return WriteLog(text); });
}

int GetRandomNumber(int max)
{
    return OwnedEntry<ApiEntry::GetRandomNumber>([&] { return NextRandomInRange(max); });
}

int GetPadInputBits(int select)
{
    return OwnedEntry<ApiEntry::GetPadInputBits>([&] { return Unstarted() ? -1 : ComposePadInputBits(select); });
}

int AssignPadKeys(int select, int mask, int key1, int key2, int key3, int key4)
{
    return OwnedEntry<ApiEntry::AssignPadKeys>([&] { return StorePadKeyMap(select, mask, key1, key2, key3, key4); });
}

const DDPIXELFORMAT* QueryScreenPixelFormat()
{
    return GetScreenDDPixelFormat();
}

ZvColorValue GetColorValue(int red, int green, int blue)
{
    return OwnedEntry<ApiEntry::GetColorValue>([&] { return ConvertRGBToScreenColor(red, green, blue); });
}

int PresentScreen()
{
    return OwnedEntry<ApiEntry::PresentScreen>([] { return Unstarted() ? -1 : FlipScreenBuffers(); });
}

int SetScreenMode(int width, int height, int bits, int refresh)
{
    return OwnedEntry<ApiEntry::SetScreenMode>([&] { return ApplyScreenMode(width, height, bits, refresh); });
}

int EraseScreen()
{
    return OwnedEntry<ApiEntry::EraseScreen>([] { return Unstarted() ? -1 : ClearDrawTarget(); });
}

int SelectBlendMode(int mode, int param)
{
    return OwnedEntry<ApiEntry::SelectBlendMode>([&] { return Unstarted() ? -1 : StoreBlendMode(mode, param); });
}

int SelectBrightness(int red, int green, int blue)
{
    return OwnedEntry<ApiEntry::SelectBrightness>([&] { return Unstarted() ? -1 : StoreBrightness(red, green, blue); });
}

int SelectDrawTarget(int target)
{
    return OwnedEntry<ApiEntry::SelectDrawTarget>([&] { return Unstarted() ? -1 : SwitchDrawTarget(target); });
}

int LoadGraphFile(const char* name, int not3D)
{
    return OwnedEntry<ApiEntry::LoadGraphFile>([&] { return Unstarted() ? -1 : LoadGraphByName(name, not3D); });
}

int DrawGraphAt(int x, int y, int graph, int trans)
{
    return OwnedEntry<ApiEntry::DrawGraphAt>([&] { return Unstarted() ? -1 : RenderGraphAt(x, y, graph, trans); });
}

int DrawGraphRotated(int x, int y, double rate, double angle, int graph, int trans, int turn)
{
    return OwnedEntry<ApiEntry::DrawGraphRotated>(
        [&] { return Unstarted() ? -1 : RenderGraphRotatedInt(x, y, rate, angle, graph, trans, turn); });
}

int DrawGraphRotatedPivot(int x, int y, int pivotX, int pivotY, double rate, double angle, int graph, int trans,
                          int turn)
{
    return OwnedEntry<ApiEntry::DrawGraphRotatedPivot>([&] {
        return Unstarted() ? -1 : RenderGraphRotatedAtPivot(x, y, pivotX, pivotY, rate, angle, graph, trans, turn);
    });
}

int DrawLineSegment(int x1, int y1, int x2, int y2, ZvColorValue colour, int thickness)
{
    return OwnedEntry<ApiEntry::DrawLineSegment>(
        [&] { return Unstarted() ? -1 : RenderLineSegment(x1, y1, x2, y2, colour, thickness); });
}

int DrawCircleShape(int x, int y, int r, ZvColorValue colour, int fill)
{
    return OwnedEntry<ApiEntry::DrawCircleShape>(
        [&] { return Unstarted() ? -1 : RenderCircleShape(x, y, r, colour, fill); });
}

int DrawFormattedText(int x, int y, ZvColorValue colour, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = OwnedEntry<ApiEntry::DrawFormattedText>([&] {
        if (Unstarted()) return -1;
        if (format == nullptr) return WriteLog("書式文字列がありません in DrawFormattedText\n");
        // A text longer than the buffer is cut, never written past it.
        char buffer[1024];
        FormatToBufferV(buffer, sizeof buffer, format, args);
        return DrawTextDefaultFont(x, y, buffer, colour, 0);
    });
    va_end(args);
    return result;
}

int QueryGraphSize(int graph, int* width, int* height)
{
    return OwnedEntry<ApiEntry::QueryGraphSize>([&] { return GetGraphDimensions(graph, width, height); });
}

int DropAllGraphImageHandles()
{
    return OwnedEntry<ApiEntry::DropAllGraphImageHandles>([] { return DropGraphImageHandleTable(); });
}

int BuildColorFormat(COLORFMT* format, int bitsPerPixel, DWORD redMask, DWORD greenMask, DWORD blueMask,
                     DWORD alphaMask)
{
    return Guarded("BuildColorFormat", [&] { return SetColorFormatFromMasks(format, bitsPerPixel, redMask, greenMask, blueMask, alphaMask); });
}

int BuildRGBPixelFormat(DDPIXELFORMAT* format, int bitsPerPixel, DWORD redMask, DWORD greenMask, DWORD blueMask,
                        DWORD alphaMask)
{
    return Guarded("BuildRGBPixelFormat", [&] { return FillRGBPixelFormat(format, bitsPerPixel, redMask, greenMask, blueMask, alphaMask); });
}

int MakeXrgbGraphImage(int width, int height, GraphImage* image)
{
    return Guarded("MakeXrgbGraphImage", [&] { return SetupGraphImageXRGB32(width, height, image); });
}

int DiscardGraphImage(GraphImage* image)
{
    return Guarded("DiscardGraphImage", [&] { return FreeGraphImagePixels(image); });
}

int LoadSoundFile(const char* path, int bufferCount, int shareHandle)
{
    return OwnedEntry<ApiEntry::LoadSoundFile>(
        [&] { return ForwardCreateSoundFromFile(path, bufferCount, shareHandle); });
}

int StartSound(int sound, int playType, int fromStart)
{
    return OwnedEntry<ApiEntry::StartSound>([&] {
        // 0 wait for the end, 1 background, 3 loop: any other type is a caller's mistake.
        if (playType != ZV_PLAY_WAIT && playType != ZV_PLAY_BACKGROUND && playType != ZV_PLAY_LOOP)
            return WriteLogFormat("再生タイプ %d はありません（0, 1, 3）", playType);
        return PlaySoundToHandle(sound, playType, fromStart);
    });
}

int HaltSound(int sound)
{
    return OwnedEntry<ApiEntry::HaltSound>([&] { return StopSoundToHandle(sound); });
}

int SetSoundVolume(int volume, int sound)
{
    return OwnedEntry<ApiEntry::SetSoundVolume>([&] { return SetVolumeToHandle(volume, sound); });
}
