// Owns the DRAWSTATE block: its defaults, setters and getters, the light
// records and the colour conversions of the screen's format. Reads the
// screen layer (SCREENSTATE), the window's client rectangle in SYSSTATE,
// the graph manager and the blend tables; waits through the message loop.
#include "graphics/drawstate.h"

#include "core/base/memory.h"
#include "core/base/fatalexit.h"
#include "core/base/inactivewait.h"
#include "core/base/log.h"
#include "core/base/sysstate.h"
#include "graphics/backend.h"
#include "softrender/image/blendtable.h"
#include "graphics/graph.h"
#include "graphics/screen.h"

#include <cmath>
#include <initializer_list>
#include <cstddef>
#include <cstring>

// The drawing state shared by the setters here, the draw entries and the back-ends, which hear of
// colour and blend changes through PassDrawColourToBackends.
DRAWSTATE DrawState;

namespace {

// Clamps to 0..255, so 300 gives 255 and -4 gives 0.
int ClampByte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Waits only while the application is inactive (ActiveFlag 0).
void WaitWhileInactiveIfNeeded()
{
    if (SysState.ActiveFlag == 0) WaitWhileInactive();
}

// The format of colour values: the back-end's (the software screen image's
// while software rendering), else the screen's own.
const COLORFMT* ScreenValueFormat(bool forSplit)
{
    const GRAPHICSBACKEND& b = CurrentGraphicsBackend();
    // A back-end without the hook, or one whose hook answers null, falls back to the screen's own
    // format.
    const COLORFMT* format = b.ColourValueFormat != nullptr ? b.ColourValueFormat(forSplit) : nullptr;
    return format != nullptr ? format : &ScreenState.ColorFormat;
}

// Keeps the top `width` bits of the 8-bit value and moves them to `shift`: 200 with width 5 and
// shift 11 gives 25 << 11, 0xC800.
DWORD PackChannel(int value, int width, int shift)
{
    if (width <= 0) return 0;
    return (static_cast<DWORD>(value & 255) >> (8 - width)) << shift;
}

int SplitChannel(DWORD value, DWORD mask, int shift, int width)
{
    // A channel of width 0 holds nothing; it reads as 0.
    if (width <= 0) return 0;
    const DWORD max = (1u << width) - 1;
    // Scales the channel back to 0..255 with integer division: 0xC800 in a 5-bit channel at shift
    // 11 gives 25 * 255 / 31 = 205, so 200 does not round-trip exactly.
    return static_cast<int>(((value & mask) >> shift) * 255 / max);
}

} // namespace

// Keeps the restore callback, the lines-through-2D flag, the 320x240 mode, the suspended flag and
// the present counter across the reset; everything else is zeroed, then given its defaults.
// Answers -1 when the default light cannot be made.
int ResetDrawStateDefaults()
{
    DRAWSTATE& d = DrawState;
    void (*callback)() = d.RestoreCallback;
    const int lines = d.LinesThrough2D;
    const int mode320 = d.Mode320x240;
    const int suspended = d.Suspended;
    const ULONGLONG counter = d.PresentCounter;
    // Lights still held would be lost with the table; free them first.
    DeleteAllLights();
    // The zeroing also wipes the light table, which is why the lights were deleted first.
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.RestoreCallback = callback;
    d.LinesThrough2D = lines;
    d.Mode320x240 = mode320;
    d.Suspended = suspended;
    d.PresentCounter = counter;
    // -1 means no blend graph; the draw entries compare against -1 before checking a blend graph's
    // size.
    d.BlendGraph = -1;
    d.TextureAddressMode = 3;
    d.NewGraphUse3D = 1;
    d.NewGraphAlphaTest = 1;
    d.DrawBright = 0;  // so the store below is not skipped
    StoreBrightness(255, 255, 255);
    d.DrawDepth = 0.2f;
    d.DepthFunc = 4;
    d.DefaultLight = -1;
    // The mask screen's mode words come with the mask screen.
    d.DrawTarget = DRAWTARGET_BACK;
    SwitchDrawTarget(DRAWTARGET_FRONT);
    int w = 0;
    int h = 0;
    // The draw area then spans the whole current target, at the size the graph manager reports for
    // it.
    GetGraphDimensions(d.DrawTarget, &w, &h);
    StoreDrawArea(0, 0, w, h);
    d.Suspended = 0;
    // Direction (1, -1, 1) is normalised to about (0.577, -0.577, 0.577).
    d.DefaultLight = CreateDirectionalLight(1.0f, -1.0f, 1.0f);
    return d.DefaultLight < 0 ? -1 : 0;
}

// Modes outside Copy..ProductBlend answer whatever the log call answers and leave the state
// unchanged. An identical mode and parameter return before the wait and before the back-ends are
// told.
int StoreBlendMode(int mode, int param)
{
    DRAWSTATE& d = DrawState;
    // A mode no back-end knows would make every later draw draw nothing.
    if (mode < ToInt(BlendMode::Copy) || mode > ToInt(BlendMode::ProductBlend))
        return WriteLogFormat("ブレンドモード %d はありません（0-11）", mode);
    if (d.BlendMode == mode && d.BlendParam == param) return 0;
    WaitWhileInactiveIfNeeded();
    d.BlendMode = mode;
    // The parameter is stored clamped to 0..255.
    d.BlendParam = ClampByte(param);
    PassDrawColourToBackends();
    return 0;
}

// Packs the clamped channels as 0x00RRGGBB, so (255, 128, 0) becomes 0xFF8000; an unchanged value
// skips the back-end notification.
int StoreBrightness(int red, int green, int blue)
{
    DRAWSTATE& d = DrawState;
    const int r = ClampByte(red);
    const int g = ClampByte(green);
    const int b = ClampByte(blue);
    const DWORD packed = static_cast<DWORD>(b) | (static_cast<DWORD>(g) << 8) | (static_cast<DWORD>(r) << 16);
    if ((d.DrawBright & 0xFFFFFF) == packed) return 0;
    d.DrawBright = packed;
    PassDrawColourToBackends();
    return 0;
}

int StorePackedBrightness(DWORD rgb)
{
    DRAWSTATE& d = DrawState;
    if ((d.DrawBright & 0xFFFFFF) == (rgb & 0xFFFFFF)) return 0;
    // The top byte is dropped: 0xAAFF8000 is stored as 0xFF8000.
    d.DrawBright = rgb & 0xFFFFFF;
    PassDrawColourToBackends();
    return 0;
}

int StoreBlendGraphSetting(int graph, int borderParam, int borderRange)
{
    DRAWSTATE& d = DrawState;
    // An unchanged triple returns 0 before the handle is checked.
    if (d.BlendGraph == graph && d.BlendGraphBorderParam == borderParam && d.BlendGraphBorderRange == borderRange) {
        return 0;
    }
    // -1 turns the blend graph off and skips the validity check; an invalid handle answers -1 and
    // leaves every field unchanged.
    if (graph != -1 && IsGraphHandleValid(graph) == 0) return -1;
    d.BlendGraph = graph;
    WaitWhileInactiveIfNeeded();
    d.BlendGraphBorderParam = ClampByte(borderParam);
    d.BlendGraphBorderRange = ClampByte(borderRange);
    // The factor table is rebuilt from the clamped values, then passed on to the back-end if it
    // has the hook.
    BuildBlendGraphFactorTable(d.BlendGraphBorderParam, d.BlendGraphBorderRange);
    const GRAPHICSBACKEND& b = CurrentGraphicsBackend();
    if (b.SetBlendGraph != nullptr) b.SetBlendGraph(graph, d.BlendGraphBorderParam, d.BlendGraphBorderRange);
    return 0;
}

int StoreTextureFilterMode(int mode)
{
    DrawState.TextureFilter = mode;
    const GRAPHICSBACKEND& b = CurrentGraphicsBackend();
    // The mode is stored as given, but the back-end hears only 1 for mode 1 and 0 for any other
    // value.
    if (b.SetTextureFilter != nullptr) b.SetTextureFilter(mode == 1 ? 1 : 0);
    return 0;
}

int GetTextureFilterMode()
{
    return DrawState.TextureFilter;
}

int StoreDrawArea(int x1, int y1, int x2, int y2)
{
    DRAWSTATE& d = DrawState;
    // The unclamped rectangle is recorded for every target, before any swap or clamp below.
    SysState.FrontDrawArea = RECT{x1, y1, x2, y2};
    int width = 0;
    int height = 0;
    // The bounds come from the screen size for the back screen, from the screen size trimmed to
    // the desktop for the front screen, or from the graph's size for any other target; an unknown
    // graph answers 0 and leaves the area as it was.
    if (d.DrawTarget == DRAWTARGET_BACK) {
        GetScreenPixelSize(&width, &height);
    } else if (d.DrawTarget == DRAWTARGET_FRONT) {
        GetScreenPixelSize(&width, &height);
        RECT client = SysState.WindowClientRect;
        // Outside window mode the client area is the whole screen at the origin.
        if (SysState.WindowModeFlag != 1) client = RECT{0, 0, width, height};
        // Only the part of the client area that is on the desktop can be drawn.
        if (client.left < 0 && x1 < -client.left) x1 = -client.left;
        if (client.top < 0 && y1 < -client.top) y1 = -client.top;
        // A client left of 1800 with width 640 on a 1920-wide desktop leaves width 120.
        if (SysState.DesktopWidth > 0 && client.left + width >= SysState.DesktopWidth) {
            width = SysState.DesktopWidth - client.left;
        }
        if (SysState.DesktopHeight > 0 && client.top + height >= SysState.DesktopHeight) {
            height = SysState.DesktopHeight - client.top;
        }
        if (width < 0) width = 0;
        if (height < 0) height = 0;
    } else if (GetGraphDimensions(d.DrawTarget, &width, &height) != 0) {
        return 0;
    }
    // Reversed corners are swapped, then each side is clamped to the bounds: (700, -5, 100, 50) on
    // 640x480 becomes (100, 0, 640, 50).
    if (x1 > x2) {
        const int t = x1;
        x1 = x2;
        x2 = t;
    }
    if (y1 > y2) {
        const int t = y1;
        y1 = y2;
        y2 = t;
    }
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    x1 = clamp(x1, width);
    x2 = clamp(x2, width);
    y1 = clamp(y1, height);
    y2 = clamp(y2, height);
    d.DrawArea = RECT{x1, y1, x2, y2};
    d.DrawAreaF = DrawAreaFOf(d.DrawArea);
    // Zero width or height marks the area empty; the draw entries then return 0 at once, and the
    // viewport is not updated.
    d.DrawAreaEmpty = (x1 == x2 || y1 == y2) ? 1 : 0;
    const GRAPHICSBACKEND& b = CurrentGraphicsBackend();
    if (d.DrawAreaEmpty == 0 && b.SetViewport != nullptr) b.SetViewport(&d.DrawArea);
    return 0;
}

int ReadDrawArea(int out[4])
{
    out[0] = DrawState.DrawArea.left;
    out[1] = DrawState.DrawArea.top;
    out[2] = DrawState.DrawArea.right;
    out[3] = DrawState.DrawArea.bottom;
    return 0;
}

int StoreDrawTargetScreenRect(const RECT* rect)
{
    // The pointer must not be null; the rectangle is copied as given.
    DrawState.TargetScreenRect = *rect;
    return 0;
}

int GetCurrentDrawTarget()
{
    return DrawState.DrawTarget;
}

int SetFlipVSyncWait(int flag)
{
    // Stored inverted: any non-zero flag means waiting, and the getter always answers 1 or 0.
    DrawState.NoVSync = flag == 0 ? 1 : 0;
    return 0;
}

int GetFlipVSyncWait()
{
    return DrawState.NoVSync == 0 ? 1 : 0;
}

int ResetFlipCounter()
{
    // The counter survives ResetDrawStateDefaults, so only this call and the increment change it.
    DrawState.PresentCounter = 0;
    return 0;
}

int IncrementFlipCounter()
{
    ++DrawState.PresentCounter;
    return 0;
}

ULONGLONG GetFlipCounter()
{
    return DrawState.PresentCounter;
}

int SetNewGraphRenderable(int flag)
{
    DrawState.NewGraphRenderable = flag;
    return 0;
}

int SetEmptyGraphAlphaChannel(int flag)
{
    DrawState.EmptyGraphAlpha = flag;
    return 0;
}

int GetEmptyGraphAlphaChannel()
{
    return DrawState.EmptyGraphAlpha;
}

int GetNewGraphInSystemMemory()
{
    return DrawState.NewGraphInSystemMemory;
}

int SetNewGraphInSystemMemory(int flag)
{
    // Without DirectDraw in use, system memory is forced whatever the flag.
    DrawState.NewGraphInSystemMemory = IsDirectDrawInUse() == 0 ? 1 : flag;
    return 0;
}

int SetNewGraphInVideoMemory(int flag)
{
    // Here flag 1 chooses video memory (0); any other value chooses system memory.
    DrawState.NewGraphInSystemMemory = IsDirectDrawInUse() == 0 ? 1 : (flag != 1 ? 1 : 0);
    return 0;
}

int EnableGraph3DBackend(int flag)
{
    // Flag 0 asks for the software start before the screen is made; any other value is stored as
    // given.
    RequestSoftwareStartBeforeScreen(flag == 0 ? 1 : 0);
    DrawState.NewGraphUse3D = flag;
    return 0;
}

int CanUse3DGraphs()
{
    const GRAPHICSBACKEND& b = CurrentGraphicsBackend();
    // 1 only when the back-end has the hook and that hook answers exactly 1.
    return b.Makes3DGraphs != nullptr && b.Makes3DGraphs() == 1 ? 1 : 0;
}

DWORD ConvertRGBToScreenColor(int red, int green, int blue)
{
    const SCREENSTATE& s = ScreenState;
    // An 8-bit screen gets the nearest palette index by squared RGB distance; on a tie the lower
    // index wins, because only a strictly smaller distance replaces it.
    if (s.ColorBits == 8) {
        int best = 0;
        long bestDistance = -1;
        for (int i = 0; i < 256; ++i) {
            const PALETTEENTRY& p = s.PaletteEntries[i];
            const long dr = red - p.peRed;
            const long dg = green - p.peGreen;
            const long db = blue - p.peBlue;
            const long distance = dr * dr + dg * dg + db * db;
            if (bestDistance < 0 || distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return static_cast<DWORD>(best);
    }
    const COLORFMT* f = ScreenValueFormat(false);
    // Other screens pack each channel and add the spare bits: white on a 5-6-5 format gives (31 <<
    // 11) + (63 << 5) + 31, 0xFFFF.
    return PackChannel(blue, f->BlueWidth, f->BlueShift) + PackChannel(green, f->GreenWidth, f->GreenShift) +
           PackChannel(red, f->RedWidth, f->RedShift) + f->SpareMask;
}

int SplitColorValueToRGB(DWORD color, int* red, int* green, int* blue)
{
    const SCREENSTATE& s = ScreenState;
    int r = 0;
    int g = 0;
    int b = 0;
    if (s.ColorBits == 8) {
        // On an 8-bit screen the value must be a palette index; anything above 255 answers -1 and
        // leaves the outputs untouched.
        if (color > 255) return -1;
        r = s.PaletteEntries[color].peRed;
        g = s.PaletteEntries[color].peGreen;
        b = s.PaletteEntries[color].peBlue;
    } else {
        const COLORFMT* f = ScreenValueFormat(true);
        r = SplitChannel(color, f->RedMask, f->RedShift, f->RedWidth);
        g = SplitChannel(color, f->GreenMask, f->GreenShift, f->GreenWidth);
        b = SplitChannel(color, f->BlueMask, f->BlueShift, f->BlueWidth);
    }
    // A null output pointer just skips that channel.
    if (red != nullptr) *red = r;
    if (green != nullptr) *green = g;
    if (blue != nullptr) *blue = b;
    return 0;
}

// The second argument is ignored; each matrix store recomputes all the combined matrices.
int StoreWorldMatrix(const MAT44* matrix, int)
{
    DrawState.WorldMatrix = *matrix;
    return UpdateCombinedMatrices();
}

int StoreViewMatrix(const MAT44* matrix)
{
    DrawState.ViewMatrix = *matrix;
    return UpdateCombinedMatrices();
}

int StoreProjectionMatrix(const MAT44* matrix)
{
    DrawState.ProjectionMatrix = *matrix;
    return UpdateCombinedMatrices();
}

int UpdateCombinedMatrices()
{
    DRAWSTATE& d = DrawState;
    // The view-projection matrix comes from the view and projection matrices; the combined matrix
    // takes the world matrix, then the view-projection, then the viewport matrix, in that order.
    MultiplyMatrix4x4(&d.ViewProjectionMatrix, &d.ViewMatrix, &d.ProjectionMatrix);
    MAT44 worldViewProjection;
    MultiplyMatrix4x4(&worldViewProjection, &d.WorldMatrix, &d.ViewProjectionMatrix);
    MultiplyMatrix4x4(&d.CombinedMatrix, &worldViewProjection, &d.ViewportMatrix);
    MAT44& r = d.ViewRotation;
    const float* v = d.ViewMatrix.m;
    // The transpose of the view matrix's upper 3x3 block, with the fourth row and column all zero.
    r = MAT44{{v[0], v[4], v[8], 0.0f, v[1], v[5], v[9], 0.0f, v[2], v[6], v[10], 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
    return 0;
}

LIGHTREC* GetLightRecord(int light)
{
    return GetHandleRecord(DrawState.Lights, light);
}

int AddLightRecord()
{
    LIGHTTABLE& table = DrawState.Lights;
    const int slot = FindFreeHandleSlot(table);
    // A full table answers -1; a failed allocation answers whatever the log call answers.
    if (slot < 0) return -1;
    LIGHTREC* rec = AllocHandleRecord(table, slot, __FILE__, __LINE__);
    if (rec == nullptr) return WriteLog("ライト用のメモリの確保に失敗しました\n");
    for (int i = 0; i < 4; ++i) {
        rec->Light.Diffuse[i] = 1.0f;
        rec->Light.Specular[i] = 1.0f;
        rec->Light.Ambient[i] = 0.33f;
    }
    // -1 marks a light with no device slot yet.
    rec->DeviceIndex = -1;
    const int handle = CommitHandleRecord(table, slot);
    rec->Handle = handle;
    LIGHTREC* live = GetLightRecord(handle);
    // Enabled and Changed are set through the committed handle, and LightsChanged tells the device
    // side to update its lights.
    live->Enabled = 1;
    live->Changed = 1;
    DrawState.LightsChanged = 1;
    return handle;
}

int CreateDirectionalLight(float x, float y, float z)
{
    const double length = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y +
                                    static_cast<double>(z) * z);
    // A zero direction cannot be normalised: refuse it rather than store NaN.
    if (!(length > 0.0)) return -1;
    const int handle = AddLightRecord();
    if (handle < 0) return -1;
    LIGHTREC* rec = GetLightRecord(handle);
    const double inverse = 1.0 / length;
    rec->Light.Type = 3;
    rec->Light.Direction[0] = static_cast<float>(x * inverse);
    rec->Light.Direction[1] = static_cast<float>(y * inverse);
    rec->Light.Direction[2] = static_cast<float>(z * inverse);
    return handle;
}

int DeleteLight(int light)
{
    LIGHTREC* rec = GetLightRecord(light);
    // An unknown handle answers -1; any deletion sets LightsChanged.
    if (rec == nullptr) return -1;
    if (rec->DeviceIndex != -1) DrawState.LightsChanged = 1;
    ReleaseHandleRecord(DrawState.Lights, light);
    DrawState.LightsChanged = 1;
    return 0;
}

int DeleteAllLights()
{
    // Each live handle goes through DeleteLight, so each deletion also sets LightsChanged.
    DeleteAllHandleRecords(DrawState.Lights, [](int handle) { DeleteLight(handle); });
    return 0;
}
