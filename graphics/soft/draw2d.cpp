// Owns the 2D draw block, its preparation and finish, and the 2D callers of
// the 1:1, stretch, rotate and 3D-triangle kernels. Reads SCREENSTATE and
// DRAWSTATE, locks DirectDraw surfaces through platform/ddraw, wraps them as
// MEMIMGs and calls the kernels in softrender/.
#include "graphics/soft/draw2d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/number.h"
#include "graphics/backend.h"
#include "graphics/drawstate.h"
#include "softrender/image/matrix.h"
#include "graphics/screen.h"
#include "graphics/kernel_entries.h"
#include "graphics/mask.h"
#include "softrender/blit/blit.h"
#include "softrender/rotate/rotate.h"
#include "softrender/stretch/stretch.h"
#include "softrender/triangle3d/triangle3d.h"

// The one block every 2D draw fills. PrepareSurface2DDraw zeroes it at the start of each hardware
// draw, and FinishSurface2DDraw undoes what that call set up. Because it is global, only one draw
// can be prepared at a time.
DRAW2DBLOCK Draw2DBlock;

namespace {

int ScreenMemImgFormat()
{
    // A 16-bit screen maps to RGB565 and every other depth maps to XRGB8888. The 8-bit case is
    // turned away by the callers before this matters.
    return ScreenState.ColorBits == 16 ? MEMIMG_FORMAT_RGB565 : MEMIMG_FORMAT_XRGB8888;
}

// True when the draw cannot be a plain copy. That is the case when the blend mode does more than
// copy, when a blend graph is set (-1 means none), or when the source's image surface carries an
// alpha channel.
bool NeedsBlend(const SURF2DREC* source)
{
    const DRAWSTATE& d = DrawState;
    // Blend mode Blend counts as a copy only at full strength: Blend with parameter 255 passes on,
    // while Blend with 128 returns true. Any other mode passes on only when it is Copy.
    if (d.BlendMode == ToInt(BlendMode::Blend) ? d.BlendParam != 255 : d.BlendMode != ToInt(BlendMode::Copy)) return true;
    if (d.BlendGraph != -1) return true;
    if (source != nullptr) {
        // A source whose image surface record is missing adds no blend reason here;
        // PrepareSurface2DDraw rejects such a source separately.
        const IMGSURFREC* is = GetImageSurfaceRecord(source->ImageSurface);
        if (is != nullptr && is->Format.AlphaChFlag == 1) return true;
    }
    return false;
}

// Wraps locked pixels as a MEMIMG whose origin lies `originX`, `originY`
// pixels before the locked point, so the kernels work in target coordinates.
bool WrapLocked(MEMIMG* header, void* lockPointer, int pitch, int originX, int originY, int width, int height,
                DWORD key)
{
    // Example: with originX 10, originY 5, pitch 1280 and 2-byte pixels, the origin is 5*1280 +
    // 10*2 = 6420 bytes before the lock pointer, so MEMIMG pixel (10, 5) is the first locked
    // pixel. Only the part from (originX, originY) onward is backed by the lock.
    const int format = ScreenMemImgFormat();
    const int bpp = format == MEMIMG_FORMAT_RGB565 ? 2 : 4;
    BYTE* origin = static_cast<BYTE*>(lockPointer) - static_cast<std::ptrdiff_t>(originY) * pitch -
                   static_cast<std::ptrdiff_t>(originX) * bpp;
    // AllocateMemImg starts from a zeroed header. Success means it returned 0.
    std::memset(header, 0, sizeof *header);
    return AllocateMemImg(header, width, height, pitch, key, format, 0, 0, 0, origin) == 0;
}

const COLORFMT* KernelFormat()
{
    // The colour-format description of the kernels' layout for the current depth. It is the target
    // of conversions into the kernels' layout and the source of conversions back.
    return LookupMemImgColorFormat(ScreenMemImgFormat(), 0, 0);
}

// RGB 5:5:5 and layouts other than the kernels' two are drawn in a converted copy.
bool ScreenNeedsConversion()
{
    return ScreenState.FormatKind == 1 || ScreenState.FormatKind == 3;
}

bool DestInVideoMemory()
{
    // When the mask screen is active and draws are going into its surface, the mask surface's own
    // memory kind decides. Otherwise the draw state's flag for the target decides.
    if (MaskScreen.Active == 1 && MaskScreen.Surface != nullptr && ScreenState.DrawSurface == MaskScreen.Surface) {
        return MaskScreen.VideoMemory == 1;
    }
    return DrawState.TargetInVideoMemory == 1;
}

// Re-encodes a locked rectangle in place between two layouts of one pixel size.
void ConvertLockedPixels(BYTE* first, int pitch, int width, int height, const COLORFMT* to, const COLORFMT* from)
{
    // Each row starts `pitch` bytes after the last. Pixel size comes from `from`: 2 bytes are
    // handled as WORDs and anything else as 4-byte DWORDs. memcpy reads and writes each pixel
    // whatever its alignment.
    for (int y = 0; y < height; ++y) {
        BYTE* p = first + static_cast<std::ptrdiff_t>(y) * pitch;
        if (from->BytesPerPixel == 2) {
            for (int x = 0; x < width; ++x, p += 2) {
                WORD v;
                std::memcpy(&v, p, 2);
                v = static_cast<WORD>(ConvertColorValueBetweenFormats(to, from, v));
                std::memcpy(p, &v, 2);
            }
        } else {
            for (int x = 0; x < width; ++x, p += 4) {
                DWORD v;
                std::memcpy(&v, p, 4);
                v = ConvertColorValueBetweenFormats(to, from, v);
                std::memcpy(p, &v, 4);
            }
        }
    }
}

bool LockWaiting(IDirectDrawSurface7* surface, RECT* rect, DDSURFACEDESC2* desc)
{
    // DirectDraw requires dwSize to be set in a zeroed descriptor. DDLOCK_WAIT makes Lock wait
    // while the surface is busy instead of failing at once.
    std::memset(desc, 0, sizeof *desc);
    desc->dwSize = sizeof *desc;
    return SUCCEEDED(surface->Lock(rect, desc, DDLOCK_WAIT, nullptr));
}

// A work surface holds a rectangle only at positions inside it.
bool FitsIn(IDirectDrawSurface7* work, const RECT& r)
{
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    // A null work surface, or one whose description cannot be read, holds nothing. Right and
    // bottom are exclusive, so on a 640x480 surface {0, 0, 640, 480} fits and {-1, 0, 10, 10} does
    // not.
    if (work == nullptr || FAILED(work->GetSurfaceDesc(&desc))) return false;
    return r.left >= 0 && r.top >= 0 && r.right <= static_cast<LONG>(desc.dwWidth) &&
           r.bottom <= static_cast<LONG>(desc.dwHeight);
}

void UnlockAll(DRAW2DBLOCK& b)
{
    if (b.SourceLocked == 1) {
        // The source was locked through the work surface at {0, 0, width, height}, so the unlock
        // rectangle is rebuilt from the lock rectangle's size to match.
        RECT whole{0, 0, b.SourceLockRect.right - b.SourceLockRect.left,
                   b.SourceLockRect.bottom - b.SourceLockRect.top};
        if (b.SourceViaWork == 1)
            ScreenState.WorkSurface2->Unlock(&whole);
        else if (b.SourceSurface != nullptr)
            b.SourceSurface->Unlock(&b.SourceLockRect);
    }
    if (b.DestLocked == 1) {
        // The destination was locked through the work surface at DestRect in target coordinates,
        // or straight at DestLockRect in surface coordinates. Each unlock uses the rectangle its
        // lock used.
        if (b.DestViaWork == 1)
            ScreenState.WorkSurface1->Unlock(&b.DestRect);
        else if (b.DestSurface != nullptr)
            b.DestSurface->Unlock(&b.DestLockRect);
    }
    // Clearing the flags makes a second call unlock nothing.
    b.SourceLocked = 0;
    b.DestLocked = 0;
}

// Locks the destination surface's clipped rectangle, through work surface 1
// where it fits or straight, and wraps it for the kernels; shape colours
// follow a conversion. False with nothing locked when it cannot.
bool PrepareDestSurface(DRAW2DBLOCK& b, IDirectDrawSurface7* destSurface, bool blend, int shapeDraw, DWORD* colour,
                        DWORD* secondColour)
{
    // The kernels have no 8-bit layout to draw in.
    if (destSurface == nullptr || ScreenState.ColorBits == 8) return false;
    const DRAWSTATE& d = DrawState;
    const RECT& clipped = b.DestRect;
    const bool convert = ScreenNeedsConversion();
    // A work copy is wanted when a blend in video memory must read pixels back, or when the
    // screen's layout needs conversion for a blend or a non-shape draw. Example: a shape draw
    // without blending on a converting screen locks straight and leaves its colours as they are.
    const bool wantWork = (DestInVideoMemory() && blend) || (convert && (blend || shapeDraw == 0));
    // The offset from draw-area coordinates to surface coordinates. Example: target left 100, draw
    // offset 0 and clipped left 10 give a lock at x 110.
    const int ox = d.TargetScreenRect.left + ScreenState.DrawOffsetX;
    const int oy = d.TargetScreenRect.top + ScreenState.DrawOffsetY;
    b.DestSurface = destSurface;
    b.DestLockRect = RECT{clipped.left + ox, clipped.top + oy, clipped.right + ox, clipped.bottom + oy};
    // A graph target larger than the screen-sized work surface is drawn in place.
    const bool viaWork = wantWork && FitsIn(ScreenState.WorkSurface1, clipped);
    // The destination's current pixels go into work surface 1 at their target position, so blends
    // read what is already drawn. A nonzero result fails the preparation with nothing locked yet.
    if (viaWork && CopySurfaceRect(ScreenState.WorkSurface1, destSurface, clipped.left, clipped.top, &b.DestLockRect,
                                   -1) != 0) {
        return false;
    }
    // Work surface 1 is locked at the target-coordinate rectangle, and the destination surface at
    // its offset rectangle.
    RECT lockRect = viaWork ? clipped : b.DestLockRect;
    DDSURFACEDESC2 desc;
    // A failed lock returns before DestLocked is set, so the finish unlocks nothing.
    if (!LockWaiting(viaWork ? ScreenState.WorkSurface1 : destSurface, &lockRect, &desc)) return false;
    b.DestViaWork = viaWork ? 1 : 0;
    b.DestLocked = 1;
    b.DestPixels = static_cast<BYTE*>(desc.lpSurface);
    b.DestPitch = desc.lPitch;
    // When the work surface was too small, this converts the destination surface's own pixels. The
    // finish converts them back in both cases because DestConverted is set.
    if (wantWork && convert) {
        const COLORFMT* kernel = KernelFormat();
        const COLORFMT* screen = &ScreenState.ColorFormat;
        ConvertLockedPixels(b.DestPixels, b.DestPitch, clipped.right - clipped.left, clipped.bottom - clipped.top,
                            kernel, screen);
        b.DestConverted = 1;
        // The caller's colours follow the pixels into the kernels' layout, so shape draws write
        // values in the same layout as the pixels around them.
        if (colour != nullptr) *colour = ScreenColorInKernelLayout(*colour);
        if (secondColour != nullptr) *secondColour = ScreenColorInKernelLayout(*secondColour);
    }
    // The image spans (0, 0) to (right, bottom) in target coordinates. Example: clipped {10, 5,
    // 50, 40} gives a 50x40 MEMIMG whose pixel (10, 5) is the first locked pixel. On failure
    // DestLocked stays 1, so the caller's finish still unlocks.
    if (!WrapLocked(&b.DestImage, desc.lpSurface, desc.lPitch, clipped.left, clipped.top, clipped.right,
                    clipped.bottom, 0)) {
        return false;
    }
    b.Dest = &b.DestImage;
    return true;
}

// Locks a DirectDraw source, through work surface 2 where it fits or
// straight, and wraps it in the kernels' layout.
bool PrepareSourceSurface(DRAW2DBLOCK& b, const SURF2DREC* source, const IMGSURFREC* image)
{
    // Same refusals as the destination: no DirectDraw surface, or an 8-bit screen.
    if (image->Surface == nullptr || ScreenState.ColorBits == 8) return false;
    const bool convert = ScreenNeedsConversion();
    b.SourceSurface = image->Surface;
    // The 2D surface's own area on its shared image surface.
    b.SourceLockRect = RECT{source->SourceX, source->SourceY, source->SourceX + source->Width,
                            source->SourceY + source->Height};
    const RECT whole{0, 0, source->Width, source->Height};
    // A source outside system memory, or one needing conversion, is copied to (0, 0) of work
    // surface 2 when its size fits there. Conversion then happens on the copy and leaves the image
    // surface untouched.
    const bool viaWork = (image->Format.SystemMemory == 0 || convert) && FitsIn(ScreenState.WorkSurface2, whole);
    if (viaWork && CopySurfaceRect(ScreenState.WorkSurface2, image->Surface, 0, 0, &b.SourceLockRect, -1) != 0) {
        return false;
    }
    RECT lockRect = viaWork ? whole : b.SourceLockRect;
    DDSURFACEDESC2 desc;
    if (!LockWaiting(viaWork ? ScreenState.WorkSurface2 : image->Surface, &lockRect, &desc)) return false;
    b.SourceViaWork = viaWork ? 1 : 0;
    b.SourceLocked = 1;
    b.SourcePixels = static_cast<BYTE*>(desc.lpSurface);
    b.SourcePitch = desc.lPitch;
    // ColorKey is read with red in bits 16–23, green in 8–15 and blue in 0–7, then turned into a
    // screen colour value.
    DWORD key = ConvertRGBToScreenColor((image->ColorKey >> 16) & 0xFF, (image->ColorKey >> 8) & 0xFF,
                                        image->ColorKey & 0xFF);
    // The key is converted along with the pixels, so a key pixel still compares equal to the key
    // after conversion.
    if (convert) {
        const COLORFMT* kernel = KernelFormat();
        ConvertLockedPixels(b.SourcePixels, b.SourcePitch, source->Width, source->Height, kernel,
                            &ScreenState.ColorFormat);
        key = ConvertColorValueBetweenFormats(kernel, &ScreenState.ColorFormat, key);
        b.SourceConverted = 1;
    }
    // Origin (0, 0): the first locked pixel is the source image's (0, 0), whether the lock is on
    // the copy or on the image surface. A failure here leaves SourceLocked set for the finish.
    if (!WrapLocked(&b.SourceImage, desc.lpSurface, desc.lPitch, 0, 0, source->Width, source->Height, key)) {
        return false;
    }
    b.Source = &b.SourceImage;
    return true;
}

} // namespace

MEMIMG* SoftwareDestination()
{
    MEMIMG* image = ScreenState.DrawImage;
    // Null both when no draw image is set and when the one set is no longer alive.
    return image != nullptr && IsMemImgAlive(image) ? image : nullptr;
}

DWORD ScreenColorInKernelLayout(DWORD colour)
{
    // Converts into the kernels' layout only on screens that need conversion; otherwise the value
    // is returned unchanged.
    return ScreenNeedsConversion() ? ConvertColorValueBetweenFormats(KernelFormat(), &ScreenState.ColorFormat, colour)
                                   : colour;
}

void ConvertImageRectToKernelLayout(MEMIMG* image, const RECT& rect, DWORD keep)
{
    // Does nothing unless the screen needs conversion, the image is alive, and its pixel size
    // equals the screen's, since the conversion assumes the screen's layout.
    if (!ScreenNeedsConversion() || !IsMemImgAlive(image)) return;
    const int bytes = MemImgBytesPerPixel(image->Body);
    if (bytes != ScreenState.ColorBits / 8) return;
    // The rectangle is clamped to the image: left and top to 0, right and bottom to the image's
    // size. Example: {-5, 0, 1000, 10} on a 640-wide image walks x from 0 to 639.
    const int right = std::min<int>(rect.right, image->Width);
    const int bottom = std::min<int>(rect.bottom, image->Height);
    for (int y = std::max<int>(rect.top, 0); y < bottom; ++y) {
        BYTE* row = image->Pixels + static_cast<std::ptrdiff_t>(y) * image->Body->Pitch;
        for (int x = std::max<int>(rect.left, 0); x < right; ++x) {
            // v starts at 0, so a 2-byte pixel fills only the low half of the DWORD.
            DWORD v = 0;
            std::memcpy(&v, row + x * bytes, static_cast<std::size_t>(bytes));
            // Pixels equal to `keep`, given in the screen's layout, stay unconverted, so a
            // transparent colour remains recognisable.
            if (v == keep) continue;
            v = ScreenColorInKernelLayout(v);
            std::memcpy(row + x * bytes, &v, static_cast<std::size_t>(bytes));
        }
    }
}

int IsSoftwareDrawing()
{
    // Software drawing needs the software renderer and a depth above 8 bits; 8-bit screens take
    // the DirectDraw path.
    return (ScreenState.SoftwareRendering == 1 && ScreenState.ColorBits > 8) ? 1 : 0;
}

int PrepareSurface2DDraw(const SURF2DREC* source, int plainAllowed, const RECT* sourceRect, const RECT* destRect,
                         int shapeDraw, DWORD* colour, DWORD* secondColour)
{
    // Software drawing leaves the block untouched. Callers take that path through
    // DrawWithSoftwareSource before they reach this function.
    if (IsSoftwareDrawing() == 1) return 0;
    // Texture draws still queued were asked for first: they must land under this one.
    EndGraphicsScene();
    DRAW2DBLOCK& b = Draw2DBlock;
    // Zeroing every flag ensures a finish after a failure undoes only what this call set up.
    std::memset(&b, 0, sizeof b);
    const DRAWSTATE& d = DrawState;
    IDirectDrawSurface7* destSurface = ScreenState.DrawSurface;
    const bool blend = NeedsBlend(source);
    const bool tint = !IsDrawBrightWhite(d.DrawBright);
    const IMGSURFREC* sourceImage = source != nullptr ? GetImageSurfaceRecord(source->ImageSurface) : nullptr;
    // A source whose image surface record is missing is refused before anything is locked.
    if (source != nullptr && sourceImage == nullptr) return -1;

    // A plain DirectDraw copy needs all of the following: permission, a source, no blending or
    // tint, a hardware source, both surfaces, and both on the same side of video memory. In that
    // case nothing is locked and no finish is needed.
    if (plainAllowed == 1 && source != nullptr && !blend && !tint && sourceImage->Software == 0 &&
        destSurface != nullptr && sourceImage->Surface != nullptr &&
        (sourceImage->Format.SystemMemory == 0) == DestInVideoMemory()) {
        b.Plain = 1;
        b.SourceSurface = sourceImage->Surface;
        // The plain copy's rectangle is measured on the image surface, so the 2D surface's origin
        // is added. The destination point is moved to surface coordinates in the same way as the
        // locks.
        b.SourceRect = RECT{sourceRect->left + source->SourceX, sourceRect->top + source->SourceY,
                            sourceRect->right + source->SourceX, sourceRect->bottom + source->SourceY};
        b.DestSurface = destSurface;
        b.DestX = destRect->left + d.TargetScreenRect.left + ScreenState.DrawOffsetX;
        b.DestY = destRect->top + d.TargetScreenRect.top + ScreenState.DrawOffsetY;
        return 0;
    }

    RECT clipped = *destRect;
    // The kernels' paths work on the draw area's part only. A draw entirely outside it fails with
    // nothing locked.
    ClipRectAgainstRect(&clipped, &d.DrawArea);
    if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return -1;
    b.DestRect = clipped;

    // A live software draw image is drawn into directly; otherwise the DirectDraw destination is
    // locked and wrapped.
    if (MEMIMG* soft = SoftwareDestination(); soft != nullptr) {
        b.Dest = soft;
    } else if (!PrepareDestSurface(b, destSurface, blend, shapeDraw, colour, secondColour)) {
        FinishSurface2DDraw();
        return -1;
    }

    if (source != nullptr) {
        if (sourceImage->Software == 1) {
            // The software source may be built as a view in SourceImage or returned as another
            // image. SourceIsView records which; the finish drops the reference on SourceImage
            // only while it is alive.
            const MEMIMG* image = GetSurface2DMemImg(source, &b.SourceImage);
            if (image == nullptr) {
                FinishSurface2DDraw();
                return -1;
            }
            b.SourceIsView = image == &b.SourceImage ? 1 : 0;
            b.Source = image;
        } else if (!PrepareSourceSurface(b, source, sourceImage)) {
            FinishSurface2DDraw();
            return -1;
        }
    }
    return 0;
}

void FinishSurface2DDraw()
{
    DRAW2DBLOCK& b = Draw2DBlock;
    // References go first, then conversions back while the pixels are still locked, then unlocks,
    // then the copy back.
    if (IsMemImgAlive(&b.SourceImage)) DropMemImgReference(&b.SourceImage);
    if (IsMemImgAlive(&b.DestImage)) DropMemImgReference(&b.DestImage);
    // The destination returns to the screen's layout in the same locked pixels, with the formats
    // in the opposite order from the preparation.
    if (b.DestConverted == 1 && b.DestLocked == 1) {
        ConvertLockedPixels(b.DestPixels, b.DestPitch, b.DestRect.right - b.DestRect.left,
                            b.DestRect.bottom - b.DestRect.top, &ScreenState.ColorFormat, KernelFormat());
    }
    // A source converted in its own surface gets its layout back; a copy needs nothing.
    if (b.SourceConverted == 1 && b.SourceViaWork == 0 && b.SourceLocked == 1) {
        ConvertLockedPixels(b.SourcePixels, b.SourcePitch, b.SourceLockRect.right - b.SourceLockRect.left,
                            b.SourceLockRect.bottom - b.SourceLockRect.top, &ScreenState.ColorFormat, KernelFormat());
    }
    // Read before UnlockAll clears DestLocked. The copy back runs only when the destination was
    // actually locked through work surface 1.
    const bool copyBack = b.DestViaWork == 1 && b.DestLocked == 1;
    UnlockAll(b);
    // Work surface 1's DestRect goes back to the destination at the lock position. This runs after
    // the unlocks, so neither surface is locked during the copy.
    if (copyBack) CopySurfaceRect(b.DestSurface, ScreenState.WorkSurface1, b.DestLockRect.left, b.DestLockRect.top,
                                  &b.DestRect, -1);
    // Only the flags the next draw could misread are cleared here; the next preparation zeroes the
    // rest.
    b.DestConverted = 0;
    b.DestViaWork = 0;
    b.SourceConverted = 0;
    b.Dest = nullptr;
    b.Source = nullptr;
}

int DrawSurface2DAt(int x, int y, int surface, int trans)
{
    if (HasScreenLayer() == 0) return -1;
    const SURF2DREC* s = GetSurface2DRecord(surface);
    if (s == nullptr) return -1;
    const MEMIMG* blendImage = GetBlendGraphMemImg();
    // The software path hands the kernel the unclipped position.
    if (IsSoftwareDrawing() == 1) {
        DrawWithSoftwareSource(s, [&](MEMIMG* dest, const MEMIMG* src) {
            softrender::BlitMemImg(ReadKernelParams(blendImage), dest, src, x, y, trans);
        });
        return 0;
    }
    RECT rect{x, y, x + s->Width, y + s->Height};
    ClipRectAgainstRect(&rect, &DrawState.DrawArea);
    // A draw entirely outside the draw area counts as done (0), whereas a failed preparation is
    // -1.
    if (rect.right <= rect.left || rect.bottom <= rect.top) return 0;
    RECT whole{0, 0, s->Width, s->Height};
    RECT dest{x, y, x + s->Width, y + s->Height};
    if (PrepareSurface2DDraw(s, 1, &whole, &dest, 0, nullptr, nullptr) < 0) return -1;
    DRAW2DBLOCK& b = Draw2DBlock;
    if (b.Plain == 1) {
        // The plain copy is clipped to the draw area like the kernels' draws.
        RECT src = b.SourceRect;
        // The source edges move by what clipping cut from each side. Example: x = -10, width 64,
        // area left 0: src.left grows by 10, and the copy lands at DestX + 10.
        src.left += rect.left - x;
        src.top += rect.top - y;
        src.right -= dest.right - rect.right;
        src.bottom -= dest.bottom - rect.bottom;
        b.DestSurface->BltFast(static_cast<DWORD>(b.DestX + rect.left - x), static_cast<DWORD>(b.DestY + rect.top - y),
                               b.SourceSurface, &src, trans != 0 ? DDBLTFAST_SRCCOLORKEY : DDBLTFAST_NOCOLORKEY);
        return 0;
    }
    // Dest was wrapped with its origin in target coordinates, so the kernel takes the same x and y
    // as the caller. The block holds Dest as const, hence the cast.
    softrender::BlitMemImg(ReadKernelParams(blendImage), const_cast<MEMIMG*>(b.Dest), b.Source, x, y, trans);
    FinishSurface2DDraw();
    return 0;
}

int DrawGraph2DAt(int x, int y, GRAPHREC* graph, int trans)
{
    // A draw that could not be prepared is reported, not answered as done.
    return DrawSurface2DAt(x, y, graph->Surfaces[0], trans) < 0 ? -1 : 0;
}

int DrawGraph2DStretched(int x1, int y1, int x2, int y2, GRAPHREC* graph, int trans, int surface)
{
    if (HasScreenLayer() == 0) return -1;
    // The block keeps the corners as given, so their order carries the mirroring; `ordered` is the
    // same rectangle with its corners sorted.
    const STRETCHBLOCK block{x1, y1, x2, y2};
    const bool mirrorX = x1 > x2;
    const bool mirrorY = y1 > y2;
    RECT ordered{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};

    // Surface -1 draws the graph's first surface at the graph's size; any other handle draws that
    // surface at its own size.
    const int handle = surface != -1 ? surface : graph->Surfaces[0];
    const SURF2DREC* s = GetSurface2DRecord(handle);
    if (s == nullptr) return -1;
    const int sw = surface != -1 ? s->Width : graph->Width;
    const int sh = surface != -1 ? s->Height : graph->Height;
    const MEMIMG* blendImage = GetBlendGraphMemImg();

    if (IsSoftwareDrawing() == 1) {
        DrawWithSoftwareSource(s, [&](MEMIMG* dest, const MEMIMG* src) {
            softrender::StretchBlitMemImg(ReadKernelParams(blendImage), dest, src, &block, trans);
        });
        return 0;
    }
    const long long dw = static_cast<long long>(ordered.right) - ordered.left;
    const long long dh = static_cast<long long>(ordered.bottom) - ordered.top;
    if (dw == 0 || dh == 0) return -1;
    // Same size and no mirroring make this a 1:1 draw.
    if (dw == sw && dh == sh && !mirrorX && !mirrorY) {
        return surface != -1 ? DrawSurface2DAt(x1, y1, surface, trans) : DrawGraph2DAt(x1, y1, graph, trans);
    }
    // Steps in 16.16 fixed point, kept in 64 bits so wide rectangles cannot overflow.
    const long long rx = (dw << 16) / sw;
    const long long ry = (dh << 16) / sh;
    // A step rounds to 0 when dw * 65536 < sw, a shrink the kernel cannot step; such a draw fails.
    if (rx <= 0 || ry <= 0) return -1;
    RECT clipped = ordered;
    ClipRectAgainstRect(&clipped, &DrawState.DrawArea);
    if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return -1;
    auto span = [](long long clippedStart, long long orderedStart, long long clippedSize, long long r, int size,
                   bool mirror, LONG* first, LONG* last) {
        // Maps a clipped destination span back to source pixels. The end rounds up so partly
        // covered pixels count. Example: rx 2.0, clipped start 50 past the ordered start, size
        // 100, sw 100: 25..75. Mirrored, a span 0..30 becomes 70..100.
        long long start = clippedStart > orderedStart ? ((clippedStart - orderedStart) << 16) / r : 0;
        long long end = start + ((clippedSize << 16) + r - 1) / r;
        start = std::min<long long>(start, size);
        end = std::min<long long>(end, size);
        if (mirror) {
            *first = static_cast<LONG>(size - end);
            *last = static_cast<LONG>(size - start);
        } else {
            *first = static_cast<LONG>(start);
            *last = static_cast<LONG>(end);
        }
    };
    RECT src{};
    span(clipped.left, ordered.left, clipped.right - clipped.left, rx, sw, mirrorX, &src.left, &src.right);
    span(clipped.top, ordered.top, clipped.bottom - clipped.top, ry, sh, mirrorY, &src.top, &src.bottom);
    if (PrepareSurface2DDraw(s, 0, &src, &clipped, 0, nullptr, nullptr) < 0) return -1;
    // The kernel gets the unclipped corners; only the wrapped destination is limited to the draw
    // area.
    softrender::StretchBlitMemImg(ReadKernelParams(blendImage), const_cast<MEMIMG*>(Draw2DBlock.Dest),
                                  Draw2DBlock.Source, &block, trans);
    FinishSurface2DDraw();
    return 0;
}

int DrawGraph2DRotated(float x, float y, double rate, double angle, GRAPHREC* graph, int trans, int turn)
{
    // The centre is clamped before the screen-layer check and is shared by both paths.
    const int ix = ClampToDrawable(x);
    const int iy = ClampToDrawable(y);
    if (HasScreenLayer() == 0) return -1;
    const SURF2DREC* s = GetSurface2DRecord(graph->Surfaces[0]);
    if (s == nullptr) return -1;
    const MEMIMG* blendImage = GetBlendGraphMemImg();
    if (IsSoftwareDrawing() == 1) {
        DrawWithSoftwareSource(s, [&](MEMIMG* dest, const MEMIMG* src) {
            softrender::RotateScaleBlitMemImg(ReadKernelParams(blendImage), dest, src, ix, iy,
                                              static_cast<float>(angle), static_cast<float>(rate), trans, turn);
        });
        return 0;
    }
    float sn = 0.0f;
    float cs = 0.0f;
    ComputeSinCos(static_cast<float>(angle), &sn, &cs);
    // Half extents of the scaled image. The four corners, relative to the centre, are rotated by
    // angle with px = x*cos - y*sin and py = x*sin + y*cos.
    const float hw = static_cast<float>(s->Width * rate * 0.5);
    const float hh = static_cast<float>(s->Height * rate * 0.5);
    const float cx[4] = {-hw, hw, -hw, hw};
    const float cy[4] = {-hh, -hh, hh, hh};
    // Starting at the extremes lets the first corner set all four edges.
    RECT box{0x7FFFFFFF, 0x7FFFFFFF, -0x7FFFFFFF, -0x7FFFFFFF};
    for (int i = 0; i < 4; ++i) {
        const int px = ClampToDrawable(cx[i] * cs - cy[i] * sn) + ix;
        const int py = ClampToDrawable(cx[i] * sn + cy[i] * cs) + iy;
        box.left = std::min<LONG>(box.left, px);
        box.top = std::min<LONG>(box.top, py);
        box.right = std::max<LONG>(box.right, px);
        box.bottom = std::max<LONG>(box.bottom, py);
    }
    // The kernel walks its box with margins of 2 before and 4 after the corners.
    box = RECT{box.left - 2, box.top - 2, box.right + 4, box.bottom + 4};
    RECT whole{0, 0, s->Width, s->Height};
    if (PrepareSurface2DDraw(s, 0, &whole, &box, 0, nullptr, nullptr) < 0) return -1;
    softrender::RotateScaleBlitMemImg(ReadKernelParams(blendImage), const_cast<MEMIMG*>(Draw2DBlock.Dest),
                                      Draw2DBlock.Source, ix, iy, static_cast<float>(angle), static_cast<float>(rate),
                                      trans, turn);
    FinishSurface2DDraw();
    return 0;
}

int DrawTriangleList2D(const TLVTXTEX* vertices, int triangles, GRAPHREC* graph, int trans, int mode, int depthFlag)
{
    if (HasScreenLayer() == 0) return -1;
    const SURF2DREC* s = nullptr;
    if (graph != nullptr) {
        s = GetSurface2DRecord(graph->Surfaces[0]);
        if (s == nullptr) return -1;
    }
    // The depth image is used only when asked for; a null graph draws untextured with no source.
    MEMIMG* depth = depthFlag == 1 ? ScreenState.DrawDepthImage : nullptr;
    const MEMIMG* blendImage = GetBlendGraphMemImg();
    if (IsSoftwareDrawing() == 1) {
        DrawWithSoftwareSource(s, [&](MEMIMG* dest, const MEMIMG* texture) {
            // In software drawing, mode 1 turns off the depth write and both following flags;
            // otherwise the depth write comes from the draw state.
            const int depthWrite = mode == 1 ? 0 : DrawState.DepthWrite;
            const int second = mode == 1 ? 0 : 1;
            const int third = mode == 1 ? 0 : 1;
            const KERNELPARAMS k = ReadKernelParams(blendImage);
            for (int i = 0; i < triangles; ++i) {
                softrender::RasterizeMemImgTriangle3D(k, dest, depth, texture, vertices + 3 * i, trans, depthWrite,
                                                      second, third, 0);
            }
        });
        return 0;
    }
    double minX = 1000000.0, minY = 1000000.0, maxX = -1000000.0, maxY = -1000000.0;
    // The box covers every vertex of every triangle. Prepare then clips it to the draw area.
    for (int i = 0; i < triangles * 3; ++i) {
        minX = std::min<double>(minX, vertices[i].x);
        minY = std::min<double>(minY, vertices[i].y);
        maxX = std::max<double>(maxX, vertices[i].x);
        maxY = std::max<double>(maxY, vertices[i].y);
    }
    // Widened by 1 on each side beyond the clamped vertex extremes.
    RECT box{ClampToDrawable(minX) - 1, ClampToDrawable(minY) - 1, ClampToDrawable(maxX) + 1, ClampToDrawable(maxY) + 1};
    // A textured draw spans its whole 2D surface; an untextured one passes an empty rectangle, and
    // the preparation then locks only the destination.
    RECT src = s != nullptr ? RECT{0, 0, s->Width, s->Height} : RECT{0, 0, 0, 0};
    if (PrepareSurface2DDraw(s, 0, &src, &box, 0, nullptr, nullptr) < 0) return -1;
    const KERNELPARAMS k = ReadKernelParams(blendImage);
    for (int i = 0; i < triangles; ++i) {
        // Here the depth write follows mode alone rather than the draw state, and the last
        // argument is 1 where the software path passes 0.
        softrender::RasterizeMemImgTriangle3D(k, const_cast<MEMIMG*>(Draw2DBlock.Dest), depth, Draw2DBlock.Source,
                                              vertices + 3 * i, trans, mode == 1 ? 0 : 1, mode == 1 ? 0 : 1, 0, 1);
    }
    FinishSurface2DDraw();
    return 0;
}
