// The 1:1 blit's frame: refusals, clipping against the draw area, the
// per-call values, the parameter shortcuts and the choice of loop. Reads its
// KERNELPARAMS and BLENDTABLES; the loops live in blit_kernel.h.
#include "softrender/blit/blit.h"

#include "softrender/image/blendtable.h"
#include "softrender/image/matrix.h"
#include "softrender/blit/blit_kernel.h"
#include "softrender/pixelops/op_context.h"
#include "platform/simd/isa.h"

#include <algorithm>
#include <climits>

using blitk::BlitCall;
using blitk::BlitChoice;
using blitk::BlitLoop;
using blitk::Fast;
using blitk::Src;

namespace {

// Saturates a 64-bit edge to the int range so that x + width cannot wrap. For example, x = INT_MAX
// - 10 with width 100 gives right = INT_MAX, and clipping against the draw area then trims it.
int ClampToInt(long long v)
{
    return static_cast<int>(v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : v));
}

// The fast branch's loop for a mode, or Fast::None for the general rules.
Fast ChooseFast(PixFmt format, BlendMode mode, int p, bool mmx)
{
    const bool r565 = format == PixFmt::R565;
    switch (mode) {
        case BlendMode::Copy: return Fast::Copy;
        case BlendMode::Blend:
            // A blend at p = 128 is the plain average in either format, so the halved-sum loop
            // serves it. In RGB 5:6:5, every other p uses the interpolation cube, while XRGB falls
            // to the general rules.
            if (p == 128) return Fast::HalfSum;
            return r565 ? Fast::Cube : Fast::None;
        case BlendMode::Add:
            // Add and Subtract take a fast loop only at full strength. Any other p goes to the
            // general rules, which scale the source first.
            if (p != 255) return Fast::None;
            if (r565) return Fast::AddPair;
            // The mmx flag picks the saturating byte add over the packed-word procedure; the
            // result is the same per channel.
            return mmx ? Fast::AddSat : Fast::AddFast;
        case BlendMode::Subtract:
            if (p != 255) return Fast::None;
            if (r565) return Fast::SubPair;
            return mmx ? Fast::SubSat : Fast::Sub;
        default: return Fast::None;
    }
}

}  // namespace

void softrender::BlitMemImg(const KERNELPARAMS& k, MEMIMG* dst, const MEMIMG* src, int x, int y, int keyFlag)
{
    const MEMIMG* blendGraph = k.BlendGraph;
    // Dead images draw nothing, and every later refusal likewise returns without writing.
    if (!IsMemImgAlive(dst) || !IsMemImgAlive(src)) return;
    const MEMIMGBODY* sb = src->Body;
    const MEMIMGBODY* db = dst->Body;
    // Source and destination must share a format, and the destination must hold direct pixels with
    // no palette or alpha. The source may have either.
    if (sb->PixelFormat != db->PixelFormat || db->UsePalette || db->UseAlpha) return;
    int format = sb->PixelFormat;
    if (format != MEMIMG_FORMAT_RGB565 && format != MEMIMG_FORMAT_XRGB8888) return;
    // The blend graph is read at every source position, so it must cover the source.
    if (blendGraph != nullptr &&
        (!IsMemImgAlive(blendGraph) || blendGraph->Width < src->Width || blendGraph->Height < src->Height)) {
        return;
    }

    // The edges are summed in 64 bits and clamped, so a far-off x or y cannot overflow before
    // clipping.
    RECT r = {x, y, ClampToInt(static_cast<long long>(x) + src->Width),
              ClampToInt(static_cast<long long>(y) + src->Height)};
    ClipRectAgainstRect(&r, &k.Area);
    int width = r.right - r.left;
    int height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return;
    // The draw area lies inside the target; a stale one must still not write outside it.
    if (r.left < 0 || r.top < 0 || r.right > dst->Width || r.bottom > dst->Height) return;

    const int p = k.Param;
    // A palette takes precedence over alpha when a body has both.
    Src srcKind = sb->UsePalette ? Src::Palette : (sb->UseAlpha ? Src::Alpha : Src::Direct);
    // A negative mode means the combination is not drawn.
    const int mode = softpix::SelectImageMode(k.Mode, p, srcKind == Src::Palette);
    if (mode < 0) return;

    // These are how far clipping moved the corner into the source. For example, x = -5 with the
    // area starting at 0 gives r.left = 0 and xOff = 5, so drawing starts at the source's sixth
    // pixel.
    int xOff = static_cast<int>(static_cast<long long>(r.left) - x);
    int yOff = static_cast<int>(static_cast<long long>(r.top) - y);
    // Run tables describe whole rows from column 0. The run path is therefore taken only when
    // nothing was clipped and the image is exactly its body's size, and only for keyFlag equal to
    // 1, not for other non-zero values.
    bool runs = keyFlag == 1 && sb->RunsReady == 1 && sb->RunTable != nullptr && width == src->Width &&
                height == src->Height && src->Width == sb->Width && src->Height == sb->Height;

    int sbpp = MemImgBytesPerPixel(sb);
    int dbpp = MemImgBytesPerPixel(db);
    DWORD bright = k.Bright;

    // Field by field: clearing the whole record costs a small draw more than its pixels.
    BlitCall call;
    call.src = src->Pixels + static_cast<std::ptrdiff_t>(yOff) * sb->Pitch + static_cast<std::ptrdiff_t>(xOff) * sbpp;
    call.dst = dst->Pixels + static_cast<std::ptrdiff_t>(r.top) * db->Pitch + static_cast<std::ptrdiff_t>(r.left) * dbpp;
    call.width = width;
    call.height = height;
    // This is the gap from the end of one drawn row to the next row's start. For example, pitch
    // 640 with width 100 at 4 bytes per pixel gives 240.
    call.srcSkip = static_cast<std::ptrdiff_t>(sb->Pitch) - static_cast<std::ptrdiff_t>(width) * sbpp;
    call.dstSkip = static_cast<std::ptrdiff_t>(db->Pitch) - static_cast<std::ptrdiff_t>(width) * dbpp;
    call.graph = nullptr;
    call.graphSkip = 0;
    if (blendGraph != nullptr) {
        int gp = blendGraph->Body->Pitch;
        // The blend graph has one byte per pixel, so the same offsets apply without a pixel size,
        // using the graph's own pitch.
        call.graph = blendGraph->Pixels + static_cast<std::ptrdiff_t>(yOff) * gp + xOff;
        call.graphSkip = static_cast<std::ptrdiff_t>(gp) - width;
    }
    call.ops = softpix::MakeImageOpCtx(sb, p, bright);
    // p >> 2 picks one cube per four steps of p; p = 128 picks cube 32.
    call.cube = BlendTables.InterpolationCube[p >> 2];
    call.runs = sb->RunTable;

    BlitChoice choice;
    choice.src = srcKind;
    choice.mode = mode;
    choice.graph = blendGraph != nullptr;
    choice.white = softpix::IsWhite(bright);
    choice.key = keyFlag != 0;
    choice.runs = runs;
    choice.fast = Fast::None;
    choice.isa = ::simd::UsableIsaLevel(k.Isa);
    // The fast branch needs white brightness, no graph, no runs and a non-alpha source; palette
    // sources may still take it.
    if (!runs && choice.white && !choice.graph && srcKind != Src::Alpha) choice.fast = ChooseFast(static_cast<PixFmt>(format), static_cast<BlendMode>(mode), p, k.Mmx);

    BlitLoop loop;
    if (format == MEMIMG_FORMAT_XRGB8888) {
        loop = runs ? blitk::SelectXrgbRunLoop(choice) : blitk::SelectXrgbPixelLoop(choice);
    } else {
        loop = runs ? blitk::SelectRgb565RunLoop(choice) : blitk::SelectRgb565PixelLoop(choice);
    }
    // A selector may return null, and then nothing is drawn.
    if (loop != nullptr) loop(call);
}

void softrender::BlitCoverageGlyph(const KERNELPARAMS& k, MEMIMG* dst, const MEMIMGBODY* levelsBody,
                                   const DWORD levels[16], const BYTE* coverage, int pitch, int w, int h, int x,
                                   int y)
{
    // The levels body must carry alpha, because the glyph is drawn as an alpha image.
    if (k.BlendGraph != nullptr || !IsMemImgAlive(dst) || levelsBody == nullptr || !levelsBody->UseAlpha) return;
    const MEMIMGBODY* db = dst->Body;
    const int format = levelsBody->PixelFormat;
    if (format != db->PixelFormat || db->UsePalette || db->UseAlpha) return;
    if (format != MEMIMG_FORMAT_RGB565 && format != MEMIMG_FORMAT_XRGB8888) return;
    RECT r = {x, y, ClampToInt(static_cast<long long>(x) + w), ClampToInt(static_cast<long long>(y) + h)};
    ClipRectAgainstRect(&r, &k.Area);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return;
    if (r.left < 0 || r.top < 0 || r.right > dst->Width || r.bottom > dst->Height) return;
    const int p = k.Param;
    const int mode = softpix::SelectImageMode(k.Mode, p, false);
    if (mode < 0) return;

    BlitChoice choice;
    // These are the choices BlitMemImg would make for an alpha image with the key flag set and no
    // runs, so the same per-pixel loop is selected.
    choice.src = Src::Alpha;
    choice.mode = mode;
    choice.graph = false;
    choice.white = softpix::IsWhite(k.Bright);
    choice.key = true;
    choice.runs = false;
    choice.fast = Fast::None;
    choice.isa = ::simd::UsableIsaLevel(k.Isa);
    const BlitLoop loop =
        format == MEMIMG_FORMAT_XRGB8888 ? blitk::SelectXrgbPixelLoop(choice) : blitk::SelectRgb565PixelLoop(choice);
    if (loop == nullptr) return;

    // The glyph's texels are made a band of rows at a time and blitted by the
    // loop the composed image would take, so the pixels are the same.
    constexpr int kBandTexels = 2048;
    // A column slice is at most one band wide.
    const int chunk = std::min(width, kBandTexels);
    const int dbpp = MemImgBytesPerPixel(db);
    BlitCall call;
    call.ops = softpix::MakeImageOpCtx(levelsBody, p, k.Bright);
    call.graph = nullptr;
    call.graphSkip = 0;
    call.cube = BlendTables.InterpolationCube[p >> 2];
    call.runs = nullptr;
    call.dstSkip = static_cast<std::ptrdiff_t>(db->Pitch);
    alignas(32) DWORD band[kBandTexels];
    const int xOff = r.left - x;
    const int yOff = r.top - y;
    for (int cx = 0; cx < width; cx += chunk) {
        const int cw = std::min(chunk, width - cx);
        // Rows per band fill up to 2048 texels, with at least one. For example, width 100 gives 20
        // rows of 100, and width 3000 gives slices of 2048 and 952, one and two rows per band.
        const int rows = std::max(1, kBandTexels / cw);
        for (int row = 0; row < height; row += rows) {
            const int rh = std::min(rows, height - row);
            for (int j = 0; j < rh; ++j) {
                // The coverage is one byte per texel, offset by the clipping shift plus the slice
                // and band position.
                const BYTE* in = coverage + static_cast<std::ptrdiff_t>(yOff + row + j) * pitch + xOff + cx;
                DWORD* out = band + static_cast<std::ptrdiff_t>(j) * cw;
                if (choice.isa == IsaLevel::Avx2) {
                    blitk::ExpandCoverageAvx2(in, out, cw, levels);
                } else {
                    // Masking with 15 keeps the index inside the 16-entry table.
                    for (int i = 0; i < cw; ++i) out[i] = levels[in[i] & 15];
                }
            }
            // Band rows are packed back to back, so the source has no skip.
            call.src = reinterpret_cast<const BYTE*>(band);
            call.dst = dst->Pixels + static_cast<std::ptrdiff_t>(r.top + row) * db->Pitch +
                       static_cast<std::ptrdiff_t>(r.left + cx) * dbpp;
            call.width = cw;
            call.height = rh;
            call.srcSkip = 0;
            call.dstSkip = static_cast<std::ptrdiff_t>(db->Pitch) - static_cast<std::ptrdiff_t>(cw) * dbpp;
            loop(call);
        }
    }
}
