// Owns the mask records and the mask screen: the plane, the buffer's record
// and the per-draw bracket. The buffer itself (a MEMIMG in software
// rendering, an off-screen surface otherwise) is the current back-end's, made,
// filled and copied back through its table entries. Calls the back-end table,
// the screen layer, the drawing state and the allocator.
#include "graphics/mask.h"

#include "core/base/handle.h"
#include "core/base/inactivewait.h"
#include "core/base/memory.h"
#include "core/base/sysstate.h"
#include "graphics/backend.h"
#include "graphics/drawstate.h"
#include "graphics/graph.h"
#include "graphics/screen.h"
#include "softrender/image/matrix.h"

#include <cstring>

MASKREC MaskTable[MASK_HANDLE_MAX];
MASKSCREEN MaskScreen{};

namespace {

bool BufferExists()
{
    int w = 0;
    int h = 0;
    return CurrentGraphicsBackend().MaskBufferSize(&MaskScreen, &w, &h) == 0;
}

// The rectangle within the draw area and within the plane and the buffer,
// which are screen-sized while a graph target may be larger; false when
// nothing is left.
bool ClipToDrawAreaAndMask(int x1, int y1, int x2, int y2, RECT* out)
{
    *out = RECT{x1, y1, x2, y2};
    ClipRectAgainstRect(out, &DrawState.DrawArea);
    int w = 0;
    int h = 0;
    CurrentGraphicsBackend().MaskBufferSize(&MaskScreen, &w, &h);
    const RECT mask{0, 0, w < MaskScreen.Width ? w : MaskScreen.Width, h < MaskScreen.Height ? h : MaskScreen.Height};
    ClipRectAgainstRect(out, &mask);
    return out->right > out->left && out->bottom > out->top;
}

} // namespace

void KnockOutMaskedPixels(BYTE* pixels, int pitch, int bytesPerPixel, const RECT& rect)
{
    const MASKSCREEN& m = MaskScreen;
    const int w = rect.right - rect.left;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const BYTE* plane = m.Plane + static_cast<std::size_t>(y) * m.Pitch + rect.left;
        BYTE* row = pixels + static_cast<std::size_t>(y - rect.top) * pitch;
        for (int x = 0; x < w; ++x) {
            const bool hidden = m.Reverse == 0 ? plane[x] != 0 : plane[x] == 0;
            if (!hidden) continue;
            BYTE* p = row + static_cast<std::size_t>(x) * bytesPerPixel;
            if (bytesPerPixel == 1) {
                *p = static_cast<BYTE>(m.KeyColor);
            } else if (bytesPerPixel == 2) {
                const WORD v = static_cast<WORD>(m.KeyColor);
                std::memcpy(p, &v, 2);
            } else {
                std::memcpy(p, &m.KeyColor, 4);
            }
        }
    }
}

int DeleteMask(int handle)
{
    const int slot = handle & HANDLE_SLOT_MASK;
    if (handle < 0 || (handle & HANDLE_TAG_MASK) != MASK_HANDLE_TAG || slot >= MASK_HANDLE_MAX) return -1;
    MASKREC& r = MaskTable[slot];
    if (r.Used == 0 || r.Check != static_cast<DWORD>((handle & HANDLE_CHECK_MASK) >> 16)) return -1;
    if (r.Image != nullptr) FreeMemory(r.Image);
    r = MASKREC{};
    return 0;
}

int DeleteAllMasks()
{
    for (int i = 0; i < MASK_HANDLE_MAX; ++i) {
        if (MaskTable[i].Used == 1) DeleteMask(MASK_HANDLE_TAG | static_cast<int>(MaskTable[i].Check << 16) | i);
    }
    return 0;
}

int CreateMaskScreen(int flag)
{
    MASKSCREEN& m = MaskScreen;
    if (flag == 0) return 0;
    int w = 0;
    int h = 0;
    GetScreenPixelSize(&w, &h);
    if (m.Plane == nullptr) {
        m.Pitch = (w + 3) / 4 * 4;
        m.Plane = static_cast<BYTE*>(AllocMemoryZeroed(static_cast<std::size_t>(m.Pitch) * h, __FILE__, __LINE__));
        m.Width = w;
        m.Height = h;
    }
    return CurrentGraphicsBackend().CreateMaskBuffer(&m, w, h);
}

int ReleaseMaskScreen()
{
    MASKSCREEN& m = MaskScreen;
    if (m.Plane != nullptr) FreeMemory(m.Plane);
    m.Plane = nullptr;
    m.Width = 0;
    m.Height = 0;
    if (m.ImageMade == 1) {
        DropMemImgReference(&m.Image);
        m.ImageMade = 0;
    }
    if (m.Surface != nullptr) m.Surface->Release();
    m.Surface = nullptr;
    return 0;
}

int RecreateMaskScreen()
{
    CreateMaskScreen(MaskScreen.Wanted);
    if (MaskScreen.Request != 0) EnableMaskScreen(1);
    return 0;
}

int EndMaskScreen()
{
    // Only a mask screen that exists needs the active window; an inactive
    // window at shutdown would otherwise hold the end forever.
    if (MaskScreen.Plane != nullptr && SysState.EndingState != 1) WaitWhileInactive();
    if (MaskScreen.Request != 0) EnableMaskScreen(0);
    ReleaseMaskScreen();
    MaskScreen.Wanted = 0;
    MaskScreen.Active = 0;
    return 0;
}

int EnableMaskScreen(int flag)
{
    MASKSCREEN& m = MaskScreen;
    if (m.Plane == nullptr) return -1;
    const int target = GetCurrentDrawTarget();
    m.Request = flag;
    const GRAPHREC* graph = target >= 0 ? GetGraphRecord(target) : nullptr;
    const GRAPHICSBACKEND& b = CurrentGraphicsBackend();
    const bool unmasked = graph != nullptr && b.DrawsOntoGraphUnmasked != nullptr && b.DrawsOntoGraphUnmasked(graph) == 1;
    m.Active = flag != 0 && m.Wanted != 0 && !unmasked ? 1 : 0;
    return b.FollowMaskScreen(&m, target);
}

int StoreMaskTargetScreenRect(const MASKSCREEN* mask, int target, bool frontOnDesktop)
{
    RECT rect{0, 0, 0, 0};
    if (mask->Active == 0 && target == DRAWTARGET_FRONT && ScreenState.FrontViaTempPrimary != 1 &&
        SysState.WindowModeFlag == 1 && frontOnDesktop) {
        rect = SysState.WindowClientRect;
    } else {
        int w = 0;
        int h = 0;
        if (target < 0) {
            GetScreenPixelSize(&w, &h);
        } else {
            GetGraphDimensions(target, &w, &h);
        }
        rect = RECT{0, 0, w, h};
    }
    return StoreDrawTargetScreenRect(&rect);
}

// The request, not whether draws go through the mask now: a target switch
// turns the mask off and back on by it, and a texture target leaves the
// request standing while draws onto it land unmasked.
int IsMaskScreenActive()
{
    return MaskScreen.Request;
}

int SaveMaskedRectBeforeDraw(int x1, int y1, int x2, int y2)
{
    if (!BufferExists()) return 0;
    RECT r;
    if (!ClipToDrawAreaAndMask(x1, y1, x2, y2, &r)) return 0;
    return CurrentGraphicsBackend().SaveRectToMaskBuffer(&MaskScreen, r);
}

int RestoreMaskedRectAfterDraw(int x1, int y1, int x2, int y2)
{
    if (MaskScreen.Active == 0 || !BufferExists()) return 0;
    RECT r;
    if (!ClipToDrawAreaAndMask(x1, y1, x2, y2, &r)) return 0;
    return CurrentGraphicsBackend().RestoreRectFromMaskBuffer(&MaskScreen, r);
}

bool MaskedDrawRedirects()
{
    if (MaskScreen.Active == 0 || !BufferExists()) return false;
    // A draw made inside another's bracket (the glyphs of a string) lands in the buffer already.
    return !(ScreenState.DrawImage == &MaskScreen.Image ||
             (MaskScreen.Surface != nullptr && ScreenState.DrawSurface == MaskScreen.Surface));
}

void BeginMaskedDraw(MASKEDDRAW* draw, const RECT& rect)
{
    *draw = MASKEDDRAW{0, nullptr, nullptr, rect};
    if (!MaskedDrawRedirects()) return;
    SaveMaskedRectBeforeDraw(rect.left, rect.top, rect.right, rect.bottom);
    draw->Redirected = 1;
    draw->Image = ScreenState.DrawImage;
    draw->Surface = ScreenState.DrawSurface;
    CurrentGraphicsBackend().SendDrawsToMaskBuffer(&MaskScreen);
}

void EndMaskedDraw(MASKEDDRAW* draw)
{
    if (draw->Redirected == 0) return;
    ScreenState.DrawImage = draw->Image;
    ScreenState.DrawSurface = draw->Surface;
    RestoreMaskedRectAfterDraw(draw->Rect.left, draw->Rect.top, draw->Rect.right, draw->Rect.bottom);
    draw->Redirected = 0;
}
